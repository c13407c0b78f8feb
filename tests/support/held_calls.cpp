#include "support/held_calls.hpp"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <poll.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "support/child.hpp"

namespace brivok::testing {

#if defined(__x86_64__)
constexpr uint32_t auditArch = AUDIT_ARCH_X86_64;
extern const std::vector<Call> renameCalls{
    {__NR_rename, 1, 0}, {__NR_renameat, 3, 1}, {__NR_renameat2, 3, 1}};
extern const std::vector<Call> commitCalls{{__NR_rename, 1, 0},
                                           {__NR_renameat, 3, 1},
                                           {__NR_renameat2, 3, 1},
                                           {__NR_unlink, 0, 0},
                                           {__NR_unlinkat, 1, 1}};
extern const std::vector<Call> exitCalls{{__NR_exit_group, 0, 0}};
extern const std::vector<Call> openCalls{{__NR_open, 0, 0}, {__NR_openat, 1, 0}};
extern const std::vector<Call> linkCalls{{__NR_link, 1, 0}, {__NR_linkat, 3, 2}};
#elif defined(__aarch64__)
constexpr uint32_t auditArch = AUDIT_ARCH_AARCH64;
extern const std::vector<Call> renameCalls{{__NR_renameat, 3, 1}, {__NR_renameat2, 3, 1}};
extern const std::vector<Call> commitCalls{
    {__NR_renameat, 3, 1}, {__NR_renameat2, 3, 1}, {__NR_unlinkat, 1, 1}};
extern const std::vector<Call> exitCalls{{__NR_exit_group, 0, 0}};
extern const std::vector<Call> openCalls{{__NR_openat, 1, 0}};
extern const std::vector<Call> linkCalls{{__NR_linkat, 3, 2}};
#else
constexpr uint32_t auditArch = 0;
extern const std::vector<Call> renameCalls{};
extern const std::vector<Call> commitCalls{};
extern const std::vector<Call> exitCalls{};
extern const std::vector<Call> openCalls{};
extern const std::vector<Call> linkCalls{};
#endif

// The call of calls that a request is, or nothing.
const Call* callOf(const std::vector<Call>& calls, const seccomp_notif& request) {
  for (const Call& call : calls) {
    if (request.data.nr == call.number) return &call;
  }
  return nullptr;
}

bool removal(const Call& call) {
#if defined(__x86_64__)
  if (call.number == __NR_unlink) return true;
#endif
  return call.number == __NR_unlinkat;
}

namespace {

// A message of one byte with room for one descriptor beside it.
struct DescriptorMessage {
  DescriptorMessage() {
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = room;
    message.msg_controllen = sizeof room;
  }
  DescriptorMessage(const DescriptorMessage&) = delete;
  DescriptorMessage& operator=(const DescriptorMessage&) = delete;

  char byte = 0;
  iovec part{&byte, 1};
  alignas(cmsghdr) char room[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
};

}  // namespace

// Run in the child before the program starts: every call of the program among calls then waits
// for an answer through the listener, which goes to the parent over socket. Nothing is sent
// where the system cannot do it.
void interceptCalls(int socket, const std::vector<Call>& calls) {
  std::vector<sock_filter> filter{
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, auditArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  // Each match jumps over the rest of the matches and the allowing return, to the notice.
  for (size_t at = 0; at < calls.size(); ++at) {
    const auto over = static_cast<uint8_t>(calls.size() - at);
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(calls[at].number), over, 0));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
  sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  int listener = -1;
  if (auditArch != 0 && !calls.empty() && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0) {
    listener = static_cast<int>(
        ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
  }
  DescriptorMessage sent;
  if (listener >= 0) {
    cmsghdr* header = CMSG_FIRSTHDR(&sent.message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &listener, sizeof(int));
  } else {
    sent.message.msg_control = nullptr;
    sent.message.msg_controllen = 0;
  }
  ::sendmsg(socket, &sent.message, 0);
  if (listener >= 0) ::close(listener);
  ::close(socket);
}

// The listener the child sent; -1 when it sent none.
int receiveListener(int socket) {
  DescriptorMessage received;
  if (::recvmsg(socket, &received.message, MSG_CMSG_CLOEXEC) != 1) return -1;
  const cmsghdr* header = CMSG_FIRSTHDR(&received.message);
  if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return -1;
  int listener = -1;
  std::memcpy(&listener, CMSG_DATA(header), sizeof(int));
  return listener;
}

// The last component of the path at address in the memory of process pid.
std::string leafAt(pid_t pid, uint64_t address) {
  const int memory = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  std::string path;
  char chunk[64];
  while (memory >= 0 && path.size() < 4096) {
    const ssize_t got = ::pread(memory, chunk, sizeof chunk, static_cast<off_t>(address + path.size()));
    if (got <= 0) break;
    const auto end = std::find(chunk, chunk + got, '\0');
    path.append(chunk, end);
    if (end != chunk + got) break;
  }
  if (memory >= 0) ::close(memory);
  return path.substr(path.rfind('/') + 1);
}

// Lets the call of request go on, or fail with error where one is given.
void answer(int listener, uint64_t request, int error) {
  seccomp_notif_resp response{};
  response.id = request;
  response.flags = error == 0 ? SECCOMP_USER_NOTIF_FLAG_CONTINUE : 0;
  response.error = -error;
  ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
}

// Hands each call the program makes among those intercepted to serve, which answers it now or
// keeps it to answer later, until the program ends; idle runs after every 50 ms without a call.
// Where calls cannot be intercepted, nothing is served.
void serveCalls(int listener, pid_t child, const std::function<void(const seccomp_notif&)>& serve,
                const std::function<void()>& idle) {
  while (listener >= 0 && !ended(child)) {
    pollfd ready{listener, POLLIN, 0};
    if (::poll(&ready, 1, 50) <= 0 || (ready.revents & POLLIN) == 0) {
      if (idle) idle();
      continue;
    }
    seccomp_notif request{};
    if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) == 0) serve(request);
  }
}

// Answers the program's intercepted calls until it ends, each going on at once but the first that
// hold accepts: that one waits for held(child) first, and then fails with the error refusal where
// one is given. Whether one was held; false too where calls cannot be intercepted.
bool holdCall(int socket, pid_t child, const std::function<bool(const seccomp_notif&)>& hold,
              const std::function<void(pid_t)>& held, int refusal) {
  const int listener = receiveListener(socket);
  bool holding = false;
  serveCalls(listener, child, [&](const seccomp_notif& request) {
    int error = 0;
    if (!holding && hold(request)) {
      holding = true;
      held(child);
      error = refusal;
    }
    answer(listener, request.id, error);
  });
  if (listener >= 0) ::close(listener);
  return holding;
}

}  // namespace brivok::testing
