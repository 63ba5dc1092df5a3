// Where the password for encrypted members comes from: -s on the command
// line, or else the user at the terminal.
//
// Without -s, and when standard input is a terminal, the first member that
// needs a password asks for it (without echo); the answer serves every
// later member too. A password from the prompt that a member refuses is
// asked for again, twice at most per member; an empty answer (or the end of
// input) means "none" and stops the asking for the rest of the run. A
// password from -s is never asked for again.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pkunzip/command.h"
#include "ziplib/container/central_directory.h"
#include "ziplib/member/member_reader.h"

namespace pkunzip {

class PasswordSource {
 public:
  explicit PasswordSource(const Options& options);

  // The member pipeline's options for `entry`: with the password when the
  // member is traditionally encrypted and one is known or given at the
  // prompt, which names the member and its archive.
  ziplib::MemberOptions for_member(const ziplib::ZipEntry& entry, const std::string& archive,
                                   const std::string& member);

  // The member refused the password (wrong_password): true when it should
  // be tried again with a new answer from the prompt.
  bool try_again_after_refusal();

  // Call before each member: the count of refusals is per member.
  void next_member() { refusals_ = 0; }

  // True when a member that needs a password may bring the prompt up. When
  // false, for_member() and try_again_after_refusal() change nothing, and
  // members can be decoded on several threads at once.
  bool may_ask() const { return may_ask_; }

 private:
  std::optional<std::string> password_;
  bool from_prompt_ = false;
  bool may_ask_ = false;
  int refusals_ = 0;
};

// True when decoding `members` may ask for a password at the terminal: then
// they are decoded on one thread, in order.
bool may_prompt(const std::vector<const ziplib::ZipEntry*>& members,
                const PasswordSource& passwords);

}  // namespace pkunzip
