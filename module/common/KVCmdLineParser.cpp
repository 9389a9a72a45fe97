/*
 * Splits a command line into tokens and sorts them into keys with optional values and strays, the
 * tokens that belong to no key. Both constructors end in Parse, which fills the members once; the
 * lookups only read them. Keys are stored and looked up through Normalize, so spelling variants
 * meet in the same entry.
 */
#include "KVCmdLineParser.h"

#include "KVStringUtils.h"

namespace TQ {

namespace {
// A lone "-" is not a key, so it can serve as a value or a stray.
bool IsKey(const std::string& token) {
    return token.size() > 1 && token[0] == '-';
}
}  // namespace

KVCmdLineParser::KVCmdLineParser(const std::string& command_line, bool case_sensitive)
    : case_sensitive_(case_sensitive) {
    Parse(Tokenize(command_line));
}

KVCmdLineParser::KVCmdLineParser(const std::vector<std::string>& args, bool case_sensitive)
    : case_sensitive_(case_sensitive) {
    Parse(args);
}

std::vector<std::string> KVCmdLineParser::Tokenize(const std::string& command_line) {
    std::vector<std::string> tokens;
    std::string cur;
    bool in_token = false;
    bool quoted = false;
    for (std::size_t i = 0; i < command_line.size(); ++i) {
        const char c = command_line[i];
        // Only a backslash right before a quote is an escape; others stay in the token, as in
        // C:\dir.
        if (c == '\\' && i + 1 < command_line.size() && command_line[i + 1] == '"') {
            cur.push_back('"');
            in_token = true;
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
            in_token = true;  // "" is an empty token
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
            if (in_token)
                tokens.push_back(cur);
            cur.clear();
            in_token = false;
        } else {
            cur.push_back(c);
            in_token = true;
        }
    }
    // Also keeps the last token when its closing quote is absent.
    if (in_token)
        tokens.push_back(cur);
    return tokens;
}

void KVCmdLineParser::Parse(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (!IsKey(args[i])) {
            strays_.push_back(args[i]);
            continue;
        }
        given_keys_.push_back(args[i]);
        const std::string key = Normalize(args[i]);
        std::string value;
        // A token that starts with '-' is not taken as a value: in "-a -5", -a gets an empty value
        // and -5 becomes a key.
        if (i + 1 < args.size() && !IsKey(args[i + 1]))
            value = args[++i];
        // emplace does not overwrite, so the first value of a repeated key wins.
        values_.emplace(key, value);
    }
}

std::string KVCmdLineParser::Normalize(const std::string& key) const {
    // Drops all leading dashes, so "--port", "-port" and "port" name the same key.
    const auto start = key.find_first_not_of('-');
    std::string k = start == std::string::npos ? std::string() : key.substr(start);
    return case_sensitive_ ? k : KVStringUtils::ToLower(k);
}

bool KVCmdLineParser::SameKey(const std::string& a, const std::string& b) const {
    return Normalize(a) == Normalize(b);
}

bool KVCmdLineParser::HasKey(const std::string& key) const {
    return values_.count(Normalize(key)) != 0;
}

std::string KVCmdLineParser::GetValue(const std::string& key) const {
    auto it = values_.find(Normalize(key));
    return it == values_.end() ? std::string() : it->second;
}

}  // namespace TQ
