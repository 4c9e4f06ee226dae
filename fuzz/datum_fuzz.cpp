// The text of a date attribute: the written form "seconds fraction flag", the
// numeric dates and the day-and-month forms. SetValue never throws; Parse throws
// the documented exceptions only. What was read is written and read back.
#include <stdexcept>

#include "fuzz/support.h"
#include "model/xml/datum.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = rzfuzz::Text(data, size);
    RZDatum datum;
    datum.SetValue(text);
    std::ostringstream out;
    datum.Write(out);
    (void)datum.ToString();
    RZDatum again;
    again.SetValue(out.str());

    RZDatum parsed;
    try {
        parsed.Parse(text);
        (void)parsed.ToString();
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    } catch (const RZException&) {
    }
    return 0;
}
