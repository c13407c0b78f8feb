// The lists a file takes in another's place, checked by what each user may do with them: the list
// handed over must give every user, with any groups, the bits the old one gave, or be refused.
#include "runtime/access_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brivok {
namespace {

using access_list::Entry;
using access_list::List;

constexpr uid_t owner = 10;
constexpr uid_t runner = 20;
constexpr uid_t named = 30;
constexpr gid_t group = 100;
constexpr gid_t runnersGroup = 200;
constexpr gid_t otherGroup = 300;

// Everyone the cases can tell apart: the two owners, a named user, members of each group and of
// several, and one of none.
const std::vector<std::pair<uid_t, std::vector<gid_t>>> everyone{
    {owner, {group}},
    {runner, {runnersGroup, group}},
    {named, {otherGroup}},
    {40, {group}},
    {41, {runnersGroup}},
    {42, {otherGroup}},
    {43, {group, runnersGroup}},
    {44, {runnersGroup, otherGroup}},
    {45, {}},
};

// What a user may do with a file of fileOwner and fileGroup that has list, as the system decides.
unsigned may(const List& list, uid_t fileOwner, gid_t fileGroup, uid_t user,
             const std::vector<gid_t>& groups) {
  for (const Entry& entry : list) {
    if (entry.tag == access_list::USER_OBJ && user == fileOwner) return entry.bits;
  }
  return access_list::rightsOf(list, user, groups, fileGroup);
}

TEST(AccessList, TheStoredFormGoesBothWays) {
  const List list{{access_list::USER_OBJ, 6, 0},
                  {access_list::USER, 6, named},
                  {access_list::GROUP_OBJ, 4, 0},
                  {access_list::MASK, 6, 0},
                  {access_list::OTHER, 4, 0}};
  const std::string blob = access_list::encode(list);
  // Version 2, then tag, bits and id of each entry, little-endian; ids only for named entries.
  EXPECT_EQ(blob.size(), 4u + 5 * 8);
  EXPECT_EQ(blob.substr(0, 12), std::string("\x02\x00\x00\x00\x01\x00\x06\x00\xff\xff\xff\xff", 12));
  EXPECT_EQ(access_list::decode(blob, 0), list);
  EXPECT_EQ(
      access_list::decode(std::string(), 0640),
      (List{{access_list::USER_OBJ, 6, 0}, {access_list::GROUP_OBJ, 4, 0}, {access_list::OTHER, 0, 0}}));
  EXPECT_FALSE(access_list::decode(blob.substr(0, 10), 0));
  EXPECT_FALSE(access_list::decode(access_list::encode({{access_list::USER_OBJ, 6, 0}}), 0));
  EXPECT_EQ(access_list::modeBits(list), 0664u);
}

TEST(AccessList, AListHandedOverKeepsEveryUsersRights) {
  struct Case {
    const char* label;
    List old;
    gid_t newGroup;  // the group the runner's file has
    bool made;       // false: no list can keep every user's rights
  };
  const List plain664{
      {access_list::USER_OBJ, 6, 0}, {access_list::GROUP_OBJ, 6, 0}, {access_list::OTHER, 4, 0}};
  const List namedRunner{{access_list::USER_OBJ, 6, 0},
                         {access_list::USER, 6, runner},
                         {access_list::GROUP_OBJ, 4, 0},
                         {access_list::MASK, 6, 0},
                         {access_list::OTHER, 4, 0}};
  const List closedGroup{{access_list::USER_OBJ, 6, 0},
                         {access_list::USER, 6, runner},
                         {access_list::GROUP_OBJ, 0, 0},
                         {access_list::MASK, 6, 0},
                         {access_list::OTHER, 4, 0}};
  const List namedGroups{{access_list::USER_OBJ, 6, 0},
                         {access_list::USER, 7, runner},
                         {access_list::USER, 4, named},
                         {access_list::GROUP_OBJ, 4, 0},
                         {access_list::GROUP, 6, runnersGroup},
                         {access_list::GROUP, 2, otherGroup},
                         {access_list::MASK, 6, 0},
                         {access_list::OTHER, 0, 0}};
  const std::vector<Case> cases = {
      {"a group writer keeping the group", plain664, group, true},
      {"a named writer in a group of its own", namedRunner, runnersGroup, true},
      {"a named writer whose group would read what the old group may not", closedGroup, runnersGroup, false},
      {"named users and groups, the runner's among them", namedGroups, runnersGroup, true},
      {"named users and groups, the group kept", namedGroups, group, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto made = access_list::handedOver(c.old, owner, group, runner, {runnersGroup, group}, c.newGroup);
    ASSERT_EQ(made.has_value(), c.made);
    if (!made) continue;
    ASSERT_TRUE(access_list::decode(access_list::encode(*made), 0)) << "not in the system's form";
    for (const auto& [user, groups] : everyone) {
      SCOPED_TRACE("user " + std::to_string(user));
      EXPECT_EQ(may(*made, runner, c.newGroup, user, groups), may(c.old, owner, group, user, groups));
    }
  }
}

TEST(AccessList, AFileMadeInAFolderTakesItsDefaultCutToItsBits) {
  const List folderDefault{{access_list::USER_OBJ, 7, 0},
                           {access_list::USER, 7, named},
                           {access_list::GROUP_OBJ, 5, 0},
                           {access_list::MASK, 7, 0},
                           {access_list::OTHER, 5, 0}};
  const List made = access_list::madeFrom(folderDefault, 0666);
  EXPECT_EQ(made, (List{{access_list::USER_OBJ, 6, 0},
                        {access_list::USER, 7, named},
                        {access_list::GROUP_OBJ, 5, 0},
                        {access_list::MASK, 6, 0},
                        {access_list::OTHER, 4, 0}}));
  EXPECT_EQ(access_list::modeBits(made), 0664u);
}

// The list of a lock file opens, to read and write, to exactly the users who may write what it
// guards, whoever makes it: the owner of what it guards (in its group or given it by root), a named
// writer in a group of its own, a member of a writing group.
TEST(AccessList, ALockFilesListOpensToExactlyThoseWhoMayWrite) {
  using namespace access_list;
  struct Case {
    const char* label;
    List guarded;
    uid_t maker;
    gid_t makersGroup;
  };
  const List groupWrites{{USER_OBJ, 6, 0}, {GROUP_OBJ, 6, 0}, {OTHER, 4, 0}};
  // The group reads only, though the mask, which ls shows as its bits, would let it write.
  const List groupReads{{USER_OBJ, 6, 0}, {USER, 6, runner}, {GROUP_OBJ, 4, 0}, {MASK, 6, 0}, {OTHER, 4, 0}};
  const List maskCuts{{USER_OBJ, 6, 0},  {USER, 6, runner}, {USER, 6, named},
                      {GROUP_OBJ, 6, 0}, {MASK, 4, 0},      {OTHER, 0, 0}};
  const List namedGroups{
      {USER_OBJ, 6, 0},         {USER, 6, runner},      {USER, 4, named}, {GROUP_OBJ, 4, 0},
      {GROUP, 6, runnersGroup}, {GROUP, 2, otherGroup}, {MASK, 6, 0},     {OTHER, 0, 0}};
  const List everyoneWrites{
      {USER_OBJ, 6, 0}, {USER, 4, named}, {GROUP_OBJ, 6, 0}, {MASK, 6, 0}, {OTHER, 6, 0}};
  const std::vector<Case> cases = {
      {"the group writes, made by the owner", groupWrites, owner, group},
      {"the group writes, made by a member", groupWrites, runner, group},
      {"the group reads, made by the owner", groupReads, owner, group},
      {"the group reads, made by a named writer", groupReads, runner, runnersGroup},
      {"the mask keeps the group and named users from writing", maskCuts, owner, group},
      {"named groups, made by a named writer", namedGroups, runner, runnersGroup},
      {"named groups, made by a named writer in the group", namedGroups, runner, group},
      {"everyone writes but a named reader", everyoneWrites, owner, group},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const List made = writersOnly(c.guarded, owner, group, c.maker, c.makersGroup);
    ASSERT_TRUE(decode(encode(made), 0)) << "not in the system's form";
    for (const auto& [user, groups] : everyone) {
      SCOPED_TRACE("user " + std::to_string(user));
      const bool writes = (may(c.guarded, owner, group, user, groups) & 2) != 0;
      EXPECT_EQ(may(made, c.maker, c.makersGroup, user, groups), writes ? 6u : 0u);
    }
  }
}

}  // namespace
}  // namespace brivok
