#pragma once
// Standard output of the tool: its reports, the log's console lines and the progress screen all
// pass through write(), so that a write the system refused (a full disk, a closed descriptor) is
// known when the run ends and the run does not claim success for output it lost.

#include <string_view>

namespace brivok::standard_output {

// Writes the text whole and flushes it. The first failure is kept; later writes are still tried.
void write(std::string_view text) noexcept;

// The exit status of a run that would end with status, once the output is flushed: a lost write
// is said on standard error and makes a status of 0 into 1. A reader that went away before the
// end (`| head -1`) is no failure: what it did not read, it did not ask for.
int settle(int status) noexcept;

}  // namespace brivok::standard_output
