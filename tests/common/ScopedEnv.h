// Sets an environment variable for one scope and restores the previous state afterwards. Only
// for tests, and only while no other thread reads the environment.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace TQ::testing {

namespace detail {
inline void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
    ::_putenv_s(name, value);
#else
    ::setenv(name, value, 1);
#endif
}
inline void UnsetEnv(const char* name) {
#ifdef _WIN32
    ::_putenv_s(name, "");  // an empty value removes the variable here
#else
    ::unsetenv(name);
#endif
}
}  // namespace detail

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        detail::SetEnv(name, value.c_str());
    }
    ~ScopedEnv() {
        if (old_) {
            detail::SetEnv(name_.c_str(), old_->c_str());
        } else {
            detail::UnsetEnv(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace TQ::testing
