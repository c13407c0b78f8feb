// Access ACLs in their stored form, and the lists a file takes in the place of another.

#include "runtime/access_list.hpp"

#include <algorithm>
#include <map>

namespace brivok::access_list {

namespace {

// The stored form: a 4-byte version, then 8 bytes an entry (tag, bits, id), all little-endian.
constexpr uint32_t storedVersion = 2;
constexpr size_t headerSize = 4;
constexpr size_t entrySize = 8;
constexpr uint32_t noId = 0xFFFFFFFFu;
constexpr unsigned allBits = 07;

uint32_t getLe(const std::string& bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t k = width; k > 0; --k)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + k - 1]);
  return value;
}

void putLe(std::string& bytes, uint32_t value, size_t width) {
  for (size_t k = 0; k < width; ++k) bytes.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
}

bool named(uint16_t tag) { return tag == USER || tag == GROUP; }

const Entry* find(const List& list, uint16_t tag) {
  const auto found = std::find_if(list.begin(), list.end(),
                                  [tag](const Entry& entry) { return entry.tag == tag; });
  return found == list.end() ? nullptr : &*found;
}

// What an entry of the group class grants once the mask has had its say.
unsigned effective(const List& list, const Entry& entry) {
  const Entry* mask = find(list, MASK);
  return mask == nullptr || entry.tag == USER_OBJ || entry.tag == OTHER ? entry.bits
                                                                        : entry.bits & mask->bits;
}

}  // namespace

std::optional<List> decode(const std::string& blob, mode_t mode) {
  if (blob.empty()) {
    return List{{USER_OBJ, static_cast<uint16_t>((mode >> 6) & allBits), 0},
                {GROUP_OBJ, static_cast<uint16_t>((mode >> 3) & allBits), 0},
                {OTHER, static_cast<uint16_t>(mode & allBits), 0}};
  }
  if (blob.size() < headerSize || (blob.size() - headerSize) % entrySize != 0 ||
      getLe(blob, 0, 4) != storedVersion) {
    return std::nullopt;
  }
  List list;
  unsigned owners = 0, groups = 0, others = 0, masks = 0;
  for (size_t at = headerSize; at < blob.size(); at += entrySize) {
    Entry entry{static_cast<uint16_t>(getLe(blob, at, 2)),
                static_cast<uint16_t>(getLe(blob, at + 2, 2)), 0};
    if ((entry.bits & ~allBits) != 0) return std::nullopt;
    switch (entry.tag) {
      case USER_OBJ: ++owners; break;
      case GROUP_OBJ: ++groups; break;
      case OTHER: ++others; break;
      case MASK: ++masks; break;
      case USER:
      case GROUP: entry.id = getLe(blob, at + 4, 4); break;
      default: return std::nullopt;
    }
    list.push_back(entry);
  }
  if (owners != 1 || groups != 1 || others != 1 || masks > 1) return std::nullopt;
  return list;
}

std::string encode(List entries) {
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.tag != b.tag ? a.tag < b.tag : a.id < b.id;
  });
  std::string blob;
  putLe(blob, storedVersion, 4);
  for (const Entry& entry : entries) {
    putLe(blob, entry.tag, 2);
    putLe(blob, entry.bits, 2);
    putLe(blob, named(entry.tag) ? entry.id : noId, 4);
  }
  return blob;
}

unsigned rightsOf(const List& list, uid_t user, const std::vector<gid_t>& groups, gid_t fileGroup) {
  for (const Entry& entry : list) {
    if (entry.tag == USER && entry.id == user) return effective(list, entry);
  }
  const auto holds = [&groups](gid_t group) {
    return std::find(groups.begin(), groups.end(), group) != groups.end();
  };
  bool matched = false;
  unsigned bits = 0;
  for (const Entry& entry : list) {
    if ((entry.tag == GROUP_OBJ && holds(fileGroup)) || (entry.tag == GROUP && holds(entry.id))) {
      matched = true;
      bits |= effective(list, entry);
    }
  }
  // A user of a group the list names gets what those entries give, never the others' bits.
  return matched ? bits : find(list, OTHER)->bits;
}

std::optional<List> handedOver(const List& old, uid_t oldOwner, gid_t oldGroup, uid_t newOwner,
                               const std::vector<gid_t>& newOwnerGroups, gid_t newGroup) {
  const Entry& others = *find(old, OTHER);
  const Entry& group = *find(old, GROUP_OBJ);
  List made{{USER_OBJ, static_cast<uint16_t>(rightsOf(old, newOwner, newOwnerGroups, oldGroup)), 0},
            {USER, find(old, USER_OBJ)->bits, oldOwner},
            others};
  // Each named entry keeps what it granted; the mask below is then the union, which cuts none.
  const auto keep = [&](uint16_t tag, uint32_t id, unsigned bits) {
    made.push_back(Entry{tag, static_cast<uint16_t>(bits), id});
  };
  bool newGroupNamed = newGroup == oldGroup;
  unsigned newGroupBits = effective(old, group);
  for (const Entry& entry : old) {
    // The owner's entry is the run's now, and one naming either owner was never looked at.
    if (entry.tag == USER && entry.id != newOwner && entry.id != oldOwner)
      keep(USER, entry.id, effective(old, entry));
    if (entry.tag != GROUP) continue;
    if (entry.id == oldGroup && newGroup != oldGroup)
      return std::nullopt;  // two entries would name it
    if (entry.id == newGroup) {
      newGroupNamed = true;
      newGroupBits = effective(old, entry);
    } else {
      keep(GROUP, entry.id, effective(old, entry));
    }
  }
  if (newGroup != oldGroup) {
    keep(GROUP, oldGroup, effective(old, group));
    if (!newGroupNamed) {
      // Its members had the others' bits, unless another group entry matched them: they then
      // get both, which gives none of them more only where every group entry holds the others'.
      for (const Entry& entry : old) {
        if ((entry.tag == GROUP_OBJ || entry.tag == GROUP) &&
            (others.bits & ~effective(old, entry)) != 0) {
          return std::nullopt;
        }
      }
      newGroupBits = others.bits;
    }
  }
  keep(GROUP_OBJ, 0, newGroupBits);
  unsigned mask = 0;
  for (const Entry& entry : made) {
    if (entry.tag == USER || entry.tag == GROUP || entry.tag == GROUP_OBJ) mask |= entry.bits;
  }
  keep(MASK, 0, mask);
  return made;
}

List madeFrom(const List& folderDefault, mode_t mode) {
  List made = folderDefault;
  const bool masked = find(made, MASK) != nullptr;
  for (Entry& entry : made) {
    if (entry.tag == USER_OBJ) entry.bits &= (mode >> 6) & allBits;
    if (entry.tag == (masked ? MASK : GROUP_OBJ)) entry.bits &= (mode >> 3) & allBits;
    if (entry.tag == OTHER) entry.bits &= mode & allBits;
  }
  return made;
}

List writersOnly(const List& guarded, uid_t guardedOwner, gid_t guardedGroup, uid_t owner, gid_t group) {
  constexpr uint16_t readAndWrite = 06;
  const auto opens = [&guarded](const Entry& entry) {
    return static_cast<uint16_t>((effective(guarded, entry) & 02) != 0 ? readAndWrite : 0);
  };
  const uint16_t others = opens(*find(guarded, OTHER));
  List made{{USER_OBJ, readAndWrite, 0}, {OTHER, others, 0}};
  if (owner != guardedOwner) made.push_back({USER, readAndWrite, guardedOwner});
  // Each group once, whichever entries name it: its members may write where any of them lets them.
  std::map<gid_t, uint16_t> groups;
  for (const Entry& entry : guarded) {
    if (entry.tag == USER && entry.id != owner && entry.id != guardedOwner)
      made.push_back({USER, opens(entry), entry.id});
    if (entry.tag == GROUP) groups[entry.id] |= opens(entry);
    if (entry.tag == GROUP_OBJ) groups[guardedGroup] |= opens(entry);
  }
  // A group guarded does not name had the others' bits there.
  const auto own = groups.find(group);
  made.push_back({GROUP_OBJ, own == groups.end() ? others : own->second, 0});
  for (const auto& [id, bits] : groups) {
    if (id != group) made.push_back({GROUP, bits, id});
  }
  bool namesAny = false;
  uint16_t mask = 0;
  for (const Entry& entry : made) {
    namesAny = namesAny || named(entry.tag);
    if (entry.tag != USER_OBJ && entry.tag != OTHER) mask |= entry.bits;
  }
  if (namesAny) made.push_back({MASK, mask, 0});
  return made;
}

mode_t modeBits(const List& list) {
  const Entry* group = find(list, MASK);
  if (group == nullptr) group = find(list, GROUP_OBJ);
  return static_cast<mode_t>((find(list, USER_OBJ)->bits << 6) | (group->bits << 3) |
                             find(list, OTHER)->bits);
}

}  // namespace brivok::access_list
