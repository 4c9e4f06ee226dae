#!/usr/bin/env python3
"""The include check, run as the compiler launcher of every target (set up by
check_includes.cmake). It runs the compile it is given, then reads the dependency
file the compiler wrote (-MD -MF), which names every file the compile read, with
the include spelled any way at all (angle brackets, a comment, a macro, a
continued line, a relative path), and fails the compile when one of them is a
header of a library the target does not build on.

  check_includes.py --manifest FILE --unit NAME [--library] --reach A,B,...
                    [--header-units DIR] -- [LAUNCHER...] COMPILER ARGUMENT...

The manifest names the source and build folders and the library of each file
(check_includes.cmake writes it). --reach lists the libraries the unit builds on,
directly or not; --library says the unit is a library, whose files may read no
file of the source tree that belongs to no library. Files outside the source
tree (the system's) and inside the build folder (generated) are not checked.

With --header-units, every source is a generated file that includes one header
of the library: it is only preprocessed (the files it reads are all the check
needs), the object is an empty file, and a finding names the header.
"""

import os
import sys


def read_manifest(path):
    folders = {}
    owners = {}
    with open(path, encoding="utf-8") as manifest:
        for line in manifest:
            fields = line.rstrip("\n").split("\t")
            if fields[0] == "file":
                owners[fields[1]] = fields[2]
            else:
                folders[fields[0]] = os.path.realpath(fields[1])
    return folders["source"], folders["binary"], owners


def read_depfile(path):
    """The prerequisites of a make rule as g++ and clang write it: a backslash at a
    line's end continues it, "\\ " and "\\#" stand for a space and "#" in a name,
    "$$" for "$"; a name ending in ":" is the rule's target."""
    with open(path, encoding="utf-8", errors="surrogateescape") as depfile:
        text = depfile.read().replace("\\\r\n", " ").replace("\\\n", " ")
    names = []
    name = []
    i = 0
    while i <= len(text):
        c = text[i] if i < len(text) else " "
        following = text[i + 1] if i + 1 < len(text) else ""
        if c == "\\" and following in (" ", "#"):
            name.append(following)
            i += 2
            continue
        if c == "$" and following == "$":
            name.append("$")
            i += 2
            continue
        if c.isspace():
            if name:
                names.append("".join(name))
                name = []
        else:
            name.append(c)
        i += 1
    return [n for n in names if not n.endswith(":")]


def option_value(command, option, joined=False):
    """The value of "OPTION VALUE" (or "OPTIONVALUE" when joined) in the
    compiler's arguments, or None."""
    for i, argument in enumerate(command):
        if argument == option and i + 1 < len(command):
            return command[i + 1]
        if joined and argument.startswith(option) and len(argument) > len(option):
            return argument[len(option):]
    return None


def below(path, folder):
    return path == folder or path.startswith(folder + os.sep)


def parse_options(arguments):
    """The options before "--" and the command after it. Parsed by hand: the
    check starts once per compile, and importing argparse would be a good part of
    its start."""
    if "--" not in arguments:
        sys.exit("check_includes.py: no compile command after --")
    split = arguments.index("--")
    options = {"--manifest": None, "--unit": None, "--library": False, "--reach": "",
               "--header-units": None}
    given = iter(arguments[:split])
    for argument in given:
        name, equals, value = argument.partition("=")
        if name not in options:
            sys.exit(f"check_includes.py: unknown option {argument}")
        if name == "--library":
            options[name] = True
        else:
            options[name] = value if equals else next(given, "")
    if not options["--manifest"] or not options["--unit"]:
        sys.exit("check_includes.py: --manifest and --unit are needed")
    return options, arguments[split + 1:]


def main():
    options, command = parse_options(sys.argv[1:])
    unit = options["--unit"]
    header_units = options["--header-units"]

    source = option_value(command, "-c")
    depfile = option_value(command, "-MF", joined=True)
    output = option_value(command, "-o")
    if header_units and output:
        # Preprocessed only, into nothing; the build still gets its object.
        command = command + ["-E"]
        command[command.index("-o") + 1] = os.devnull

    try:
        pid = os.posix_spawnp(command[0], command, os.environ)
        status = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
    except KeyboardInterrupt:
        return 130
    except OSError as error:
        sys.exit(f"check_includes.py: cannot run {command[0]}: {error.strerror}")
    if status != 0:
        return status if status > 0 else 128 - status
    if header_units and output:
        open(output, "w").close()

    def fail(lines):
        for path in (output, depfile):
            if path and os.path.exists(path):
                os.remove(path)
        sys.stderr.write("".join(line + "\n" for line in lines))
        return 1

    if not depfile or not os.path.exists(depfile):
        return fail([f"include check: the compile of {source} wrote no dependency file "
                     "(-MD -MF), so what it read cannot be checked"])

    source_dir, binary_dir, owners = read_manifest(options["--manifest"])
    reach = [name for name in options["--reach"].split(",") if name]
    # The file a finding names: the compiled file, or the header a header unit holds.
    file_name = os.path.realpath(source or "")
    if header_units:
        file_name = os.path.relpath(file_name, os.path.realpath(header_units))[:-len(".cpp")]
    elif below(file_name, source_dir):
        file_name = os.path.relpath(file_name, source_dir)

    findings = []
    for name in read_depfile(depfile):
        path = os.path.realpath(name)
        if below(path, binary_dir) or not below(path, source_dir):
            continue
        header = os.path.relpath(path, source_dir)
        owner = owners.get(header)
        if owner is None:
            if options["--library"]:
                findings.append(f"{file_name} includes {header}, which is no header of any "
                                f"library (library {unit})")
        elif owner != unit and owner not in reach:
            findings.append(f"{file_name} includes {header} of library {owner}, but "
                            f"{unit} does not build on {owner} (it builds on: "
                            f"{' '.join(reach) or 'no library'})")
    if findings:
        return fail(["Includes against the layers:"] + ["  " + f for f in sorted(set(findings))] +
                    ["Include only headers of the libraries the target links "
                     "(target_link_libraries in CMakeLists.txt), or move the code."])
    return 0


if __name__ == "__main__":
    sys.exit(main())
