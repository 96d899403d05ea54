// What the flags of a full reader ask of a parse. Never installed.
#ifndef DENDREL_READ_FLAGS_H
#define DENDREL_READ_FLAGS_H

#include "dendrel.h"
#include "read/driver.h"

namespace dendrel::read {

// The mode, the thread use and all the options that the flags ask for.
Mode mode_of(DendrelParseFlags flags) noexcept;
ThreadUse thread_use_of(DendrelParseFlags flags) noexcept;
ReadOptions options_of(DendrelParseFlags flags, DendrelLosses *losses) noexcept;

}  // namespace dendrel::read

#endif
