// AES, Base64, digests and HMAC running on many threads at once: on separate Hash objects (one per
// part file and reader), and on one object whose cipher state lives on each call's stack. Results
// are compared with ones computed on one thread before the threads start.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "container/hash.hpp"
#include "runtime/log.hpp"
#include "support/log_capture.hpp"
#include "support/samples.hpp"

namespace brivok {
namespace {

using cipher_t = Hash::cipher_t;
using type_t = Hash::type_t;

constexpr int kThreads = 8;
constexpr int kRounds = 40;

cipher_t codeFor(int worker) {
  const cipher_t codes[] = {cipher_t::AES128, cipher_t::AES192, cipher_t::AES256};
  return codes[worker % 3];
}

// One worker's inputs and the results a single thread got for them.
struct Job {
  std::string password;
  cipher_t code;
  std::string plain;
  std::string sealed;
  std::string base64;
  std::string sha256;
  std::string hmac;
};

class HashCipherConcurrency : public ::testing::Test {
 protected:
  HashCipherConcurrency() {
    Hash reference(&log);
    for (int worker = 0; worker < kThreads; ++worker) {
      Job job;
      job.password = "password-" + std::to_string(worker);
      job.code = codeFor(worker);
      job.plain = testing::noise<std::string>(4096 + static_cast<size_t>(worker) * 17, static_cast<uint32_t>(worker));
      reference.password(job.password);
      job.sealed = reference.encode<std::string>(job.plain.data(), job.plain.size(), job.code);
      job.base64 = reference.encode<std::string>(job.plain.data(), job.plain.size(), cipher_t::BASE64);
      job.sha256 = reference.hashing<std::string>(job.plain, type_t::SHA256);
      job.hmac = reference.hmac<std::string>(job.password, job.plain, type_t::SHA512);
      jobs.push_back(job);
    }
  }

  // Runs body(worker) on kThreads threads started together.
  template <typename Body>
  void onThreads(Body body) {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int worker = 0; worker < kThreads; ++worker) {
      threads.emplace_back([&, worker] {
        ++ready;
        while (ready.load() < kThreads) std::this_thread::yield();
        body(worker);
      });
    }
    for (std::thread& thread : threads) thread.join();
  }

  testing::CapturedLog captured;
  Log& log = captured.log;
  std::vector<Job> jobs;
  std::atomic<int> mismatches{0};
};

TEST_F(HashCipherConcurrency, SeparateObjectsEncryptAndDecryptInParallel) {
  ASSERT_EQ(jobs.size(), static_cast<size_t>(kThreads));
  onThreads([this](int worker) {
    const Job& job = jobs[static_cast<size_t>(worker)];
    Hash hash(&log);  // one per thread, as every part file and reader owns its own
    hash.password(job.password);
    for (int round = 0; round < kRounds; ++round) {
      const auto sealed = hash.encode<std::string>(job.plain.data(), job.plain.size(), job.code);
      const auto opened = hash.decode<std::vector<char>>(sealed.data(), sealed.size(), job.code);
      if (sealed != job.sealed || std::string(opened.begin(), opened.end()) != job.plain) ++mismatches;
    }
  });
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(captured.size(), 0u);
}

// encode() and decode() keep their cipher state per call, so one object serves several readers.
TEST_F(HashCipherConcurrency, OneObjectDecryptsOnManyThreads) {
  Hash shared(&log);
  shared.password("one password");
  std::vector<std::string> sealed;
  for (const Job& job : jobs)
    sealed.push_back(shared.encode<std::string>(job.plain.data(), job.plain.size(), job.code));

  onThreads([&](int worker) {
    const Job& job = jobs[static_cast<size_t>(worker)];
    const std::string& mine = sealed[static_cast<size_t>(worker)];
    for (int round = 0; round < kRounds; ++round) {
      if (shared.decode<std::string>(mine.data(), mine.size(), job.code) != job.plain) ++mismatches;
      if (shared.encode<std::string>(job.plain.data(), job.plain.size(), job.code) != mine) ++mismatches;
    }
  });
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(captured.size(), 0u);
}

// Each HMAC writes into its own buffer; with libcrypto's shared result area, overlapping calls could
// read each other's results.
TEST_F(HashCipherConcurrency, Base64DigestsAndHmacInParallel) {
  onThreads([this](int worker) {
    const Job& job = jobs[static_cast<size_t>(worker)];
    Hash hash(&log);
    for (int round = 0; round < kRounds; ++round) {
      if (hash.hmac<std::string>(job.password, job.plain, type_t::SHA512) != job.hmac) ++mismatches;
      if (hash.hashing<std::string>(job.plain, type_t::SHA256) != job.sha256) ++mismatches;
      const auto text = hash.encode<std::string>(job.plain.data(), job.plain.size(), cipher_t::BASE64);
      if (text != job.base64) ++mismatches;
      if (hash.decode<std::string>(text.data(), text.size(), cipher_t::BASE64) != job.plain) ++mismatches;
    }
  });
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(captured.size(), 0u);
}

}  // namespace
}  // namespace brivok
