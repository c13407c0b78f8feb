// The link record: path components, the flag and the target nid, and their stored form.

#include "engine/symlink.hpp"

namespace brivok {

Symlink::Symlink(const Framework* fmk) : fmk(fmk) {}

Symlink& Symlink::operator=(const std::string& path) {
  if (path.empty()) return *this;
  std::vector<std::string> pieces;
  if (fmk != nullptr)
    fmk->split(path, "/", pieces);
  else
    split(path, std::string("/"), pieces);
  if (pieces.empty()) return *this;

  components.clear();
  relative = pieces.front().find(':') != std::string::npos ? 0 : (path.front() != '/' ? 1 : 0);

  // Cutting a component would make the record name another file: such a path is not stored.
  if (pieces.size() > maxComponents) return *this;
  size_t total = 2;
  for (const std::string& piece : pieces) {
    if (piece.size() > maxComponent) return *this;
    total += 1 + piece.size();
  }
  std::vector<uint8_t> stored;
  stored.reserve(total);
  stored.push_back(static_cast<uint8_t>(pieces.size() & 0xFF));
  stored.push_back(static_cast<uint8_t>(pieces.size() >> 8));
  for (const std::string& piece : pieces) {
    stored.push_back(static_cast<uint8_t>(piece.size()));
    stored.insert(stored.end(), piece.begin(), piece.end());
  }
  components = std::move(stored);
  return *this;
}

Symlink& Symlink::inside(const std::string& path, uint64_t target) {
  *this = path;
  relative = 1;
  nid = target;
  return *this;
}

Symlink& Symlink::operator=(bool flag) noexcept {
  relative = flag ? 1 : 0;
  return *this;
}

Symlink& Symlink::operator=(uint64_t target) noexcept {
  nid = target;
  return *this;
}

Symlink::operator bool() const noexcept { return relative != 0; }

Symlink::operator uint64_t() const noexcept { return nid; }

std::optional<uint64_t> Symlink::node() const {
  if (relative == 0) return std::nullopt;
  // The root is the one node without a nid of its own.
  if (nid != 0) return nid;
  if (static_cast<std::string>(*this) == ".") return uint64_t{0};
  return std::nullopt;
}

Symlink::operator std::string() const {
  if (components.size() < 2) return {};
  const size_t count = components[0] | (static_cast<size_t>(components[1]) << 8);
  std::string text;
  size_t position = 2;
  for (size_t index = 0; index < count; ++index) {
    // The components were checked when they were taken; the bound stays as a guard.
    if (position >= components.size()) break;
    const size_t length = components[position++];
    if (length > components.size() - position) break;
    const std::string piece(components.begin() + static_cast<std::ptrdiff_t>(position),
                            components.begin() + static_cast<std::ptrdiff_t>(position + length));
    position += length;
    if (index == 0) {
      if (relative != 0) {
        text = piece;
      } else {
        // An absolute path of another system starts with its drive, which has no place here.
        text.push_back('/');
        if (piece.find(':') == std::string::npos) text += piece;
      }
      continue;
    }
    if (!text.empty() && text.back() != '/') text += '/';
    text += piece;
  }
  return text;
}

Symlink::operator std::vector<char>() const {
  if (components.empty()) return {};
  std::vector<char> out;
  out.reserve(Layout::count + components.size());
  out.push_back(static_cast<char>(relative));
  for (size_t i = 0; i < sizeof(nid); ++i) out.push_back(static_cast<char>((nid >> (8 * i)) & 0xFF));
  out.insert(out.end(), components.begin(), components.end());
  return out;
}

Symlink& Symlink::operator=(const std::vector<char>& form) {
  if (form.size() <= Layout::count) return *this;

  // The whole form is checked before anything is taken: the count and every length must
  // account for exactly the bytes that follow.
  const auto byte = [&form](size_t at) { return static_cast<uint8_t>(form[at]); };
  bool sound = form.size() >= Layout::components;
  size_t position = Layout::components;
  if (sound) {
    const size_t count = byte(Layout::count) | (static_cast<size_t>(byte(Layout::count + 1)) << 8);
    for (size_t index = 0; index < count && sound; ++index) {
      if (position >= form.size()) {
        sound = false;
        break;
      }
      const size_t length = byte(position++);
      if (length > form.size() - position) sound = false;
      else position += length;
    }
    sound = sound && position == form.size();
  }

  if (!sound) {
    relative = 0;
    nid = 0;
    components.clear();
    return *this;
  }
  relative = byte(Layout::relative);
  uint64_t value = 0;
  for (size_t i = 0; i < sizeof(value); ++i) value |= static_cast<uint64_t>(byte(Layout::nid + i)) << (8 * i);
  nid = value;
  components.assign(form.begin() + Layout::count, form.end());
  return *this;
}

}  // namespace brivok
