#pragma once
// Calls of a program held on their way into the system: the program's child installs a seccomp
// filter that hands each call of a list to this process, which lets it go on, holds it while a
// test looks at what the program has done so far, or fails it. Nothing is held where the system
// cannot do it (the helpers then say so), so a test that needs a hold skips there.

#include <linux/seccomp.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace brivok::testing {

// The calls that rename a file, and those that remove one, where their numbers are known here,
// with the argument that holds the path each gives (or removes) and the one it takes from. A
// commit's rename(3) is its own call where the system has one; placing goes through renameat2.
struct Call {
  long number;
  unsigned path;
  unsigned from;
};
extern const std::vector<Call> renameCalls;
extern const std::vector<Call> commitCalls;
extern const std::vector<Call> exitCalls;
extern const std::vector<Call> openCalls;
extern const std::vector<Call> linkCalls;

// The call of calls that a request is, or nothing.
const Call* callOf(const std::vector<Call>& calls, const seccomp_notif& request);
// Whether the call removes a file.
bool removal(const Call& call);
// Run in the child before the program starts: every call of the program among calls then waits
// for an answer through the listener, which goes to the parent over socket. Nothing is sent
// where the system cannot do it.
void interceptCalls(int socket, const std::vector<Call>& calls);
// The listener the child sent; -1 when it sent none.
int receiveListener(int socket);
// The last component of the path at address in the memory of process pid.
std::string leafAt(pid_t pid, uint64_t address);
// Lets the call of request go on, or fail with error where one is given.
void answer(int listener, uint64_t request, int error = 0);
// Hands each call the program makes among those intercepted to serve, which answers it now or
// keeps it to answer later, until the program ends; idle runs after every 50 ms without a call.
// Where calls cannot be intercepted, nothing is served.
void serveCalls(int listener, pid_t child, const std::function<void(const seccomp_notif&)>& serve,
                const std::function<void()>& idle = {});
// Answers the program's intercepted calls until it ends, each going on at once but the first that
// hold accepts: that one waits for held(child) first, and then fails with the error refusal where
// one is given. Whether one was held; false too where calls cannot be intercepted.
bool holdCall(int socket, pid_t child, const std::function<bool(const seccomp_notif&)>& hold,
              const std::function<void(pid_t)>& held, int refusal = 0);

}  // namespace brivok::testing
