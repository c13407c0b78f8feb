#pragma once
// Names for the name-index and name-search benchmarks: file-like, of one small vocabulary, so
// that many share letter classes as the names of a real tree do.

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// File-like names: two or three words, a number now and then, an extension; a fixed seed keeps
// runs comparable.
inline std::vector<std::wstring> names(size_t count, uint32_t seed) {
  static const wchar_t* const words[] = {
      L"report", L"invoice", L"photo", L"holiday", L"backup", L"draft", L"final", L"summary",
      L"budget", L"project", L"meeting", L"notes", L"scan", L"contract", L"letter", L"archive",
      L"music", L"track", L"video", L"clip", L"config", L"readme", L"license", L"source",
      L"module", L"test", L"data", L"export", L"import", L"client", L"server", L"design"};
  static const wchar_t* const extensions[] = {L"pdf", L"txt", L"jpg", L"png", L"docx",
                                              L"xlsx", L"mp3", L"mp4", L"cpp", L"json"};
  uint32_t state = seed;
  auto next = [&state](uint32_t bound) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % bound;
  };
  std::vector<std::wstring> out;
  out.reserve(count);
  for (size_t n = 0; n < count; ++n) {
    std::wstring name = words[next(32)];
    const uint32_t more = 1 + next(2);
    for (uint32_t w = 0; w < more; ++w) {
      name += next(2) == 0 ? L"_" : L" ";
      name += words[next(32)];
    }
    if (next(3) == 0) name += L"_" + std::to_wstring(next(10000));
    name += L".";
    name += extensions[next(10)];
    out.push_back(std::move(name));
  }
  return out;
}

}  // namespace bench
