#pragma once
// Scratch directories for tests that touch the file system.

#include <string>
#include <vector>

namespace brivok::testing {

// A fresh directory under the temporary directory, named by its physical path so that expected
// texts match realpath(3); removed with everything in it (links are removed, never followed) when
// the object goes, also when a test left directories no one may enter.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return root; }
  // A name below the directory ("" for the directory itself).
  std::string path(const std::string& name) const { return name.empty() ? root : root + "/" + name; }
  // Names of the entries of the directory or of one below it ("" for the directory itself), sorted.
  std::vector<std::string> entries(const std::string& sub = "") const;

 private:
  std::string root;
};

// Makes a directory the working directory until the object goes.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& dir);
  ~WorkingDirectory();
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::string saved;
};

// A scratch directory that is the working directory while the object lives.
class ScratchCwd : public ScratchDir {
 private:
  WorkingDirectory here{path()};
};

}  // namespace brivok::testing
