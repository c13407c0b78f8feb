#pragma once
// Checks run in a forked child: with a time limit, so a check that hangs fails instead of holding
// up the whole run, or as an unprivileged user, since the tests run as root, whom permission bits
// do not stop.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace brivok::testing {

// Whether the tests run under a sanitizer, where every forked run costs several times as much:
// sweeps that kill many children take fewer points there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool sanitizedBuild = true;
#else
inline constexpr bool sanitizedBuild = false;
#endif

// A child still running after this is ended by SIGALRM.
inline constexpr unsigned childSeconds = 30;

// Starts body in a forked child, whose exit code is body's result; -1 when no child could be made.
pid_t startChild(const std::function<int()>& body, unsigned seconds = childSeconds);

// The exit code of a child: what it returned, 128 plus the signal that ended it (142 for the time
// limit), or -1 when there is no such child.
int exitCodeOf(pid_t child);

// Whether child has ended, or is no child of this process; it is left for waitpid.
bool ended(pid_t child);

// Whether process has installed a handler for signal; false once it has ended.
bool catches(pid_t process, int signal);

// Runs body in a forked child and gives its exit code (see exitCodeOf).
int exitCodeOfChild(const std::function<int()>& body, unsigned seconds = childSeconds);

// Runs body in a forked child that has dropped to user uid (named who in the note), group gid and
// the supplementary groups, and returns what it returned, or a note ("cannot become <who>", "child
// failed") when the child could not run.
std::string outputAs(const std::string& who, uid_t uid, gid_t gid, const std::vector<gid_t>& groups,
                     const std::function<std::string()>& body);
// The same as nobody:nogroup.
std::string outputAsNobody(const std::function<std::string()>& body);

// The same for a list of checks: the failures' text, one per line (empty when every check held).
std::string asNobody(const std::function<std::vector<std::string>()>& checks);

// A copy of a built program that any user may start, for runs as another user: the build may lie
// in a folder only its owner can enter (a root user's clone under /root), where such a run would
// not even start. One copy per test process, in a folder of its own under the temporary
// directory, removed when the process ends. Call it before dropping to the other user.
struct ProgramCopy {
  std::string path;    // empty when no copy could be made
  std::string whyNot;  // then, the reason
};
const ProgramCopy& programForAnyUser(const std::string& program);

}  // namespace brivok::testing
