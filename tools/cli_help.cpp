/*
 * Builds the help, version and usage-hint texts as strings, leaving the printing to the caller.
 * Most of the wording comes from the command table, so a command added there shows up here without
 * further work. One shared opening serves both the short overview and the full manual text. One
 * shared body serves both the single-command help and the full text, which leaves out the control
 * options there because the opening has already listed them.
 */
#include "cli_help.h"

#include <utility>
#include <vector>

#include "KVHelpFormat.h"
#include "KVProductSettings.h"
#include "KVStatusFields.h"
#include "KVVersionInfo.h"
#include "cli_status.h"

namespace TQ::cli {
namespace {

// The table's example commands and its --client-id default spell this name out themselves, so a
// rename has to be made there too.
constexpr char kProgram[] = "rereridaze-cli";
// Serves both as the key looked up in the settings table and as the name printed under
// Environment.
constexpr char kSigningSetting[] = "RERERIDAZE_SIGNING_CONSTANT";

using Rows = std::vector<std::pair<std::string, std::string>>;

// A null value marks a flag: "--json" stays as it is, while "--save" with value "DIR" becomes
// "--save DIR".
std::string OptionName(const Option& o) {
    return o.value == nullptr ? std::string(o.name) : std::string(o.name) + " " + o.value;
}

Rows OptionRows(const std::vector<Option>& options) {
    Rows rows;
    for (const Option& o : options)
        rows.emplace_back(OptionName(o), std::string(o.help) + (o.required ? " (required)" : ""));
    return rows;
}

// For add this gives "rereridaze-cli add TORRENT --save DIR (--runtime FILE | --port N)
// [OPTIONS]", and for exit just "rereridaze-cli exit --runtime FILE".
std::string Synopsis(const Command& c) {
    std::string s = std::string(kProgram) + " " + c.name;
    // The operands are dereferenced here, so a command without any needs an empty string in the
    // table, not null.
    if (*c.operands != '\0')
        s += std::string(" ") + c.operands;
    // Required options are spelled out in table order; the others are only noted here and collapse
    // into a single [OPTIONS] at the end.
    bool optional = false;
    for (const Option& o : c.options) {
        if (o.required)
            s += " " + OptionName(o);
        else
            optional = true;
    }
    // The choice of daemon is written by hand because the control options are not part of
    // c.options and the loop above never sees them.
    if (c.control)
        s += " (--runtime FILE | --port N)";
    // A control command gets [OPTIONS] even when its own list is empty, as with platform, since it
    // still takes the shared ones.
    if (optional || c.control)
        s += " [OPTIONS]";
    return s;
}

// Each line of `text` as it is, indented by `n` spaces; blank lines stay blank.
std::string Indent(const std::string& text, std::size_t n = 2) {
    std::string out;
    bool line_start = true;
    for (char ch : text) {
        if (line_start && ch != '\n')
            out += std::string(n, ' ');
        out += ch;
        line_start = ch == '\n';
    }
    // Ends an unfinished last line, so table texts need no trailing newline: "a\n\nb" becomes "
    // a\n\n  b\n". Empty text stays empty.
    if (!line_start)
        out += '\n';
    return out;
}

// Example commands as typed at a prompt (which also keeps them verbatim in the manual page).
std::string ExampleLines(const std::string& example) {
    std::string out;
    std::string::size_type start = 0;
    while (start < example.size()) {
        auto end = example.find('\n', start);
        if (end == std::string::npos)
            end = example.size();
        out += "  $ " + example.substr(start, end - start) + "\n";
        // Steps over the newline. After the last line this lands past the end and stops the loop,
        // so a trailing newline adds no empty prompt.
        start = end + 1;
    }
    return out;
}

std::string RecordFieldNames() {
    // Only the keys of this blank record matter, and ordered_json keeps them in insertion order.
    // It is a named variable because items() refers to it throughout the loop.
    const nlohmann::ordered_json record = StatusRecordToJson(TaskStatusRecord{});
    std::string names;
    for (const auto& [name, value] : record.items())
        names += (names.empty() ? "" : " ") + name;
    return names;
}

// The commands that are not control commands, "a, b and c".
std::string OtherCommandNames() {
    std::vector<std::string> names;
    for (const Command& c : Commands()) {
        if (!c.control)
            names.push_back(c.name);
    }
    std::string text;
    // The first name is tested before the last, so a lone name gets no " and ". The present table
    // gives "wait-ready, exit and keep-seed".
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return text;
}

std::string SigningSettingText() {
    for (const ProductSettings::Setting& s : ProductSettings::Table()) {
        if (std::string(s.env) == kSigningSetting)
            return std::string(s.meaning) + "; must be the daemon's";
    }
    // Without a matching setting the Environment row is still printed, with no description.
    return "";
}

// Usage, what the program does, its commands and what they share. The manual page takes its
// sections from these headings.
std::string Head() {
    std::string out = std::string("Usage: ") + kProgram + " COMMAND [ARGUMENTS] [OPTIONS]\n" +
                      "  or:  " + kProgram + " help [COMMAND | --all]\n" + "  or:  " + kProgram +
                      " --version\n\n";
    out += KVHelpFormat::Paragraph(
        "Drives a running rereridaze daemon from a shell: waits for it to be ready, sets its "
        "exit and keep-seed events, and speaks its control channel on 127.0.0.1 (signed "
        "sessions, download tasks, status, rate limits, web seeds). Results print as text, or "
        "with --json as JSON. In the examples /tmp/rrz/rt.xml is the daemon's runtime "
        "descriptor and $KEY a task key as add prints it.");
    out += "\nCommands:\n";
    Rows commands;
    for (const Command& c : Commands())
        commands.emplace_back(c.name, c.summary);
    out += KVHelpFormat::Rows(commands);
    out += "\nControl options (every command but " + OtherCommandNames() + "):\n";
    out += KVHelpFormat::Rows(OptionRows(ControlOptions()));
    out += "\nJSON output:\n";
    out += KVHelpFormat::Paragraph(
        "With --json a control command prints one JSON object: \"code\" (the result code, 0 "
        "for success) and \"name\" (its name, e.g. \"NO_TASK\"), plus the command's own fields "
        "(see its help). When the daemon cannot be reached it prints {\"error\": \"...\"} "
        "instead. Field names stay stable; new fields may be added.",
        2);
    out += "\nExit status:\n";
    // The codes come from the Status enum, so the numbers shown follow it; the descriptions do
    // not.
    out += KVHelpFormat::Rows({
        {std::to_string(kOk), "done"},
        {std::to_string(kFailed),
         "failed: the daemon refused (the result code is printed, e.g. NO_TASK (3004)), could "
         "not be reached, or watch was interrupted"},
        {std::to_string(kUsage), "bad command line"},
    });
    return out;
}

// Last: the manual page's ENVIRONMENT section runs to the end.
std::string Environment() {
    return "\nEnvironment:\n" + KVHelpFormat::Rows({{kSigningSetting, SigningSettingText()}});
}

std::string CommandBody(const Command& c, bool with_control_options) {
    std::string out = KVHelpFormat::Paragraph(c.description);
    if (!c.options.empty()) {
        out += "\nOptions:\n";
        out += KVHelpFormat::Rows(OptionRows(c.options));
    }
    if (c.control && with_control_options) {
        out += "\nControl options:\n";
        out += KVHelpFormat::Rows(OptionRows(ControlOptions()));
    }
    // Null means that the command has no JSON form, as with the three event commands.
    if (c.json != nullptr) {
        out += "\nJSON output (--json):\n";
        out += Indent(c.json);
    }
    if (c.lists_record_fields) {
        out += "\nStatus record fields, in order:\n";
        out += KVHelpFormat::Paragraph(RecordFieldNames(), 2);
    }
    out += "\nExample:\n";
    out += ExampleLines(c.example);
    return out;
}

}  // namespace

std::string OverviewHelp() {
    return Head() + Environment() + "\n" +
           KVHelpFormat::Paragraph(std::string("'") + kProgram + " help COMMAND' or '" + kProgram +
                                   " COMMAND --help' shows a command's options, its JSON "
                                   "output and an example.");
}

std::string CommandHelp(const Command& command) {
    return "Usage: " + Synopsis(command) + "\n\n" + CommandBody(command, true);
}

std::string FullHelp() {
    std::string out = Head();
    for (const Command& c : Commands()) {
        // Indented under its heading, so that its own headings stay inside it.
        out += "\nCommand " + std::string(c.name) + ":\n";
        // The whole body is indented once more here, so its JSON text, already indented by two,
        // ends up at four spaces.
        out += Indent(Synopsis(c) + "\n\n" + CommandBody(c, false));
    }
    return out + Environment();
}

std::string VersionText() {
    return KVVersionInfo::VersionText(kProgram);
}

// Pass null when no command was recognised: the hint is then "try 'rereridaze-cli help'",
// otherwise for example "try 'rereridaze-cli help add'". The newline is included.
std::string Hint(const Command* command) {
    return std::string("try '") + kProgram + " help" +
           (command != nullptr ? std::string(" ") + command->name : std::string()) + "'\n";
}

}  // namespace TQ::cli
