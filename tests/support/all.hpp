#pragma once
// Every test support header in one include, for suites that use several of them; KeptLog is the
// name those suites know the captured log by.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/child.hpp"
#include "support/clock.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/samples.hpp"
#include "support/scratch.hpp"

namespace brivok::testing {
using KeptLog = CapturedLog;
}  // namespace brivok::testing
