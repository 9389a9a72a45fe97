// Keeps an exception inside one step of a thread procedure: it would otherwise leave the thread
// and end the whole process.
#pragma once

#include <exception>
#include <string>

#include "KVDebugLine.h"

namespace TQ {

// Runs fn; an exception it throws is written as a failure line, naming `where`. False then.
template <class Fn>
bool RunGuarded(const char* where, Fn&& fn) noexcept {
    try {
        fn();
        return true;
    } catch (const std::exception& e) {
        try {
            FailureLine(std::string(where) + ": " + e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            FailureLine(std::string(where) + ": unknown exception");
        } catch (...) {
        }
    }
    return false;
}

}  // namespace TQ
