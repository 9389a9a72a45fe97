// A command's arguments, split by the options its table entry declares.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli_table.h"

namespace TQ::cli {

struct Args {
    std::vector<std::string> positional;
    std::multimap<std::string, std::string> values;
    std::set<std::string> flags;

    bool Has(const std::string& key) const { return values.count(key) > 0 || flags.count(key); }
    // The first value of an option; empty when it was not given.
    std::string Get(const std::string& key) const;
    std::vector<std::string> All(const std::string& key) const;
    bool Json() const { return flags.count("--json") > 0; }
};

// Options before or after the operands; "--" ends the options. Checks the operand count and
// the required options. On a bad command line prints one line and returns false.
bool ParseArgs(const Command& command, const std::vector<std::string>& in, Args& out);

// Whether `in` asks for the command's help: -h or --help where an option may stand.
bool WantsHelp(const Command& command, const std::vector<std::string>& in);

// A decimal integer in [min, max], the whole text; else prints "bad WHAT: TEXT" and returns
// false.
bool ParseInt(const std::string& text, const char* what, long long min, long long max,
              long long& out);

// Prints "rereridaze-cli: <message>" on standard error; returns the usage exit status.
int UsageError(const std::string& message);

}  // namespace TQ::cli
