/*
 * Sorts a command's words into operands, valued options and flags by the options its table entry
 * declares, and checks numbers. ParseArgs fills an Args and then checks the operand count and
 * required options. WantsHelp walks the same words without reporting anything, and both skip the
 * value of an option so that they agree on which words are options. A failed check prints one line
 * through UsageError, so the caller only has to return the usage status.
 */
#include "cli_args.h"

#include <cstdio>
#include <exception>

#include "cli_status.h"

namespace TQ::cli {
namespace {

bool IsHelp(const std::string& a) {
    return a == "--help" || a == "-h";
}

// The option of `command` called `name`, or nullptr.
const Option* FindOption(const Command& command, const std::string& name) {
    // The command's own options come first, so one of them wins over a control option of the same
    // name.
    for (const Option& o : command.options) {
        if (name == o.name)
            return &o;
    }
    if (command.control) {
        for (const Option& o : ControlOptions()) {
            if (name == o.name)
                return &o;
        }
    }
    return nullptr;
}

}  // namespace

std::string Args::Get(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
}

std::vector<std::string> Args::All(const std::string& key) const {
    std::vector<std::string> out;
    // Equal keys keep their insertion order in a multimap, so "--tracker A --tracker B" gives A,
    // then B.
    for (auto [it, end] = values.equal_range(key); it != end; ++it)
        out.push_back(it->second);
    return out;
}

bool ParseArgs(const Command& command, const std::vector<std::string>& in, Args& out) {
    bool options = true;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const std::string& a = in[i];
        if (options && a == "--") {
            options = false;
            continue;
        }
        // A lone "-" is an operand. After "--" no lookup is made, so an operand may begin with a
        // dash.
        const Option* o = options && a.size() > 1 && a[0] == '-' ? FindOption(command, a) : nullptr;
        if (o == nullptr && options && a.size() > 1 && a[0] == '-') {
            UsageError(std::string(command.name) + ": unknown option " + a);
            return false;
        }
        if (o == nullptr) {
            out.positional.push_back(a);
        } else if (o->value == nullptr) {
            out.flags.insert(a);
        } else if (i + 1 >= in.size()) {
            UsageError(a + " needs a value (" + o->value + ")");
            return false;
        } else {
            // The next word is taken as it stands, even when it begins with a dash.
            out.values.emplace(a, in[++i]);
        }
    }
    const std::size_t n = out.positional.size();
    if (n < command.min_operands) {
        UsageError(std::string(command.name) + ": missing " + command.operands);
        return false;
    }
    if (n > command.max_operands) {
        UsageError(std::string(command.name) + ": unexpected argument " +
                   out.positional[command.max_operands]);
        return false;
    }
    for (const Option& o : command.options) {
        if (o.required && !out.Has(o.name)) {
            UsageError(std::string(command.name) + ": missing " + o.name +
                       (o.value != nullptr ? std::string(" ") + o.value : std::string()));
            return false;
        }
    }
    return true;
}

bool WantsHelp(const Command& command, const std::vector<std::string>& in) {
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == "--")
            return false;
        if (IsHelp(in[i]))
            return true;
        // The value of an option may itself look like one.
        const Option* o = FindOption(command, in[i]);
        if (o != nullptr && o->value != nullptr)
            ++i;
    }
    return false;
}

bool ParseInt(const std::string& text, const char* what, long long min, long long max,
              long long& out) {
    std::size_t used = 0;
    try {
        out = std::stoll(text, &used, 10);
    } catch (const std::exception&) {
        used = 0;
    }
    // stoll stops at the first character it cannot use: "12x" gives used 2 for a size of 3 and is
    // refused. Empty or overflowing text throws and leaves used at 0.
    if (used == 0 || used != text.size() || out < min || out > max) {
        UsageError(std::string("bad ") + what + ": " + text);
        return false;
    }
    return true;
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "rereridaze-cli: %s\n", message.c_str());
    return kUsage;
}

}  // namespace TQ::cli
