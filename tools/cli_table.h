// The one table of rereridaze-cli's commands. The command-line parser, the help texts and the
// manual page all read it, so an option exists exactly when it is documented.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace TQ::cli {

struct Option {
    const char* name;   // "--save"
    const char* value;  // placeholder of its value ("DIR"); nullptr for a flag
    const char* help;
    bool required = false;
};

struct Command;
using Runner = int (*)(const Command& command, const std::vector<std::string>& args);

struct Command {
    const char* name;
    const char* operands;  // synopsis of the positional arguments; "" for none
    std::size_t min_operands;
    std::size_t max_operands;
    const char* summary;          // one line for the command list
    const char* description;      // what `help COMMAND` says first
    std::vector<Option> options;  // its own; control commands also take ControlOptions()
    bool control;                 // talks to the daemon over the control channel
    const char* json;             // the shape of its --json output; nullptr: it has no --json
    bool lists_record_fields;     // its JSON nests the status record: help lists the fields
    const char* example;
    Runner run;
};

// Every command, in the order the help lists them.
const std::vector<Command>& Commands();
// nullptr for an unknown name.
const Command* FindCommand(const std::string& name);
// The options every control command takes.
const std::vector<Option>& ControlOptions();

}  // namespace TQ::cli
