// What the fuzz targets share: a scratch directory, files written from an input, and the guard
// that keeps paths named by an input inside the scratch directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace TQ::fuzz {

// This process's own directory below $RERERIDAZE_FUZZ_SCRATCH (scripts/fuzz.sh puts it in
// memory), else below /tmp; removed at exit.
const std::string& ScratchDir();

// Replaces ScratchDir()/name with the bytes; returns the path.
std::string WriteScratchFile(const std::string& name, const std::uint8_t* data, std::size_t size);

// The path's components without empty, "." and ".." ones, joined with "/": a relative path that
// cannot climb out of the directory it is resolved in.
std::string RelativeInside(const std::string& path);
// The same below ScratchDir(), as an absolute path.
std::string Confine(const std::string& path);

// Aborts unless loopback is the process's only network interface. Targets that drive the engine
// call it first: scripts/fuzz.sh runs them in a network namespace of their own, so no input can
// make the engine reach beyond this machine.
void RequireLoopbackOnly();

}  // namespace TQ::fuzz
