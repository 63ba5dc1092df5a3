#include "pkunzip/password_source.h"

#include <cstdio>

#include "ziplib/container/cp437.h"
#include "ziplib/io/standard_streams.h"
#include "ziplib/io/terminal.h"

namespace pkunzip {

namespace {

constexpr int kAttemptsPerMember = 3;

}  // namespace

PasswordSource::PasswordSource(const Options& options) {
  if (options.have_password) {
    password_ = options.password;
  } else {
    may_ask_ = ziplib::standard_input_is_terminal();
  }
}

ziplib::MemberOptions PasswordSource::for_member(const ziplib::ZipEntry& entry,
                                                 const std::string& archive,
                                                 const std::string& member) {
  ziplib::MemberOptions options;
  const bool needs_password =
      ziplib::check_decodable(entry, options).status == ziplib::MemberStatus::password_needed;
  if (!needs_password) return options;
  if (!password_ && may_ask_) {
    ziplib::standard_output_ok("pkunzip");  // what was printed so far comes before the question
    std::string prompt = refusals_ > 0 ? "Wrong password. " : "";
    // The archive's name comes from the disk: no control character of it
    // reaches the terminal (the member's is masked already).
    prompt += "Password for " + member + " in " + ziplib::printable_text(archive) + ": ";
    std::optional<std::string> answer = ziplib::read_secret_line(prompt);
    if (answer && !answer->empty()) {
      password_ = *answer;
      from_prompt_ = true;
    } else {
      may_ask_ = false;  // "no password": do not ask for every member
    }
  }
  options.password = password_;
  return options;
}

bool PasswordSource::try_again_after_refusal() {
  if (!from_prompt_ || !may_ask_) return false;
  password_.reset();
  return ++refusals_ < kAttemptsPerMember;
}

bool may_prompt(const std::vector<const ziplib::ZipEntry*>& members,
                const PasswordSource& passwords) {
  if (!passwords.may_ask()) return false;
  for (const ziplib::ZipEntry* entry : members)
    if (ziplib::check_decodable(*entry).status == ziplib::MemberStatus::password_needed)
      return true;
  return false;
}

}  // namespace pkunzip
