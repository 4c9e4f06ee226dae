/*
 * Implements copying and lifetime for the job parts. Descriptions are copied field by field. A job
 * record owns its parameters object and frees results it no longer needs through SetLatestResult.
 * JobDescription fills in a description's common fields.
 */
#include "core/brisol_job.h"

#include <utility>

void RZBrisolJobParametersAndResult::CopyFrom(const RZBrisolJobParametersAndResult& other) {
    job = other.job;
    flag = other.flag;
}

// This constructor is written out because std::atomic cannot be copied: active is copied through
// load(), and every other member is copied as it is.
RZBrisolJobDescription::RZBrisolJobDescription(const RZBrisolJobDescription& other)
    : stopCallback(other.stopCallback),
      active(other.active.load()),
      repeat(other.repeat),
      exclusionMask(other.exclusionMask),
      name(other.name),
      delayMicroseconds(other.delayMicroseconds),
      delayMilliseconds(other.delayMilliseconds),
      wakeTime(other.wakeTime) {}

RZBrisolJobDescription& RZBrisolJobDescription::operator=(const RZBrisolJobDescription& other) {
    if (this == &other) return *this;
    stopCallback = other.stopCallback;
    active = other.active.load();
    repeat = other.repeat;
    exclusionMask = other.exclusionMask;
    name = other.name;
    delayMicroseconds = other.delayMicroseconds;
    delayMilliseconds = other.delayMilliseconds;
    wakeTime = other.wakeTime;
    return *this;
}

RZBrisolJob::RZBrisolJob(RZBrisolJobFunction function_, RZBrisolJobDescription description_,
                         std::unique_ptr<RZBrisolJobParametersAndResult> parameters_)
    : function(std::move(function_)),
      description(std::move(description_)),
      parameters(std::move(parameters_)) {}

// Frees the last result unless it is the parameters object, which the parameters unique_ptr
// releases afterwards.
RZBrisolJob::~RZBrisolJob() { SetLatestResult(nullptr); }

void RZBrisolJob::SetLatestResult(RZBrisolJobParametersAndResult* value) {
    // Passing the current result again does nothing, so an object still in use is not freed.
    if (value == latestResult) return;
    // With parameters P: going from latest P to R keeps P alive, since the unique_ptr owns it;
    // going from latest R back to P deletes R.
    if (latestResult != parameters.get()) delete latestResult;
    latestResult = value;
}

RZBrisolJobDescription zorbel::JobDescription(std::string name, std::int32_t repeat,
                                              std::int64_t delayMilliseconds,
                                              std::function<void()> stop) {
    RZBrisolJobDescription description;
    description.name = std::move(name);
    description.repeat = repeat;
    description.delayMilliseconds = delayMilliseconds;
    description.stopCallback = std::move(stop);
    return description;
}
