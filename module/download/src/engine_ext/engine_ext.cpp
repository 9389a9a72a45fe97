// Hook definitions for the patched engine live beside this file, one concern per file.
namespace TQ::engine_ext {
void Anchor() {}
}  // namespace TQ::engine_ext
