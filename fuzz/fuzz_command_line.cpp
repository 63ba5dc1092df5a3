// Feeds arbitrary words to the command-line reader (ziplib/common/
// command_line.h) with a table like pkunzip's: letters with and without
// values, a value with a check, long names. The input is the words, each
// ended by a zero byte.
//
// Besides never crashing, the result must keep its promises: an error is
// one line without control characters; every operand is one of the words,
// in order, and every word that cannot be an option (it does not begin
// with '-', is "-" alone, or follows "--") and is no option's value is an
// operand, flagged as after "--" exactly when it is; every option is one of the table's, with a
// value exactly when it takes one, and a value its check accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ziplib/common/command_line.h"

namespace {

const ziplib::OptionSpec kOptions[] = {
    {1, 't', nullptr},
    {2, 'q', "quiet"},
    {3, 'd', nullptr, true},
    {4, 'm', "method", true,
     [](const std::string& v) {
       return v.find(',') == std::string::npos ? std::string() : "comma";
     }},
    {5, '1', nullptr},
    {6, '\0', "drop-attributes"},
};

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  const bool fallback_on_star = size > 0 && data[0] == '*';
  ziplib::CommandLine line = ziplib::parse_command_line(kOptions, words, [&](const std::string& w) {
    return fallback_on_star && w.find('*') != std::string::npos;
  });
  if (!line.ok()) {
    for (unsigned char c : line.error) require(c >= 0x20 && c != 0x7F);
    return 0;
  }
  // The words that are surely operands, in order, with their place after
  // "--": those that cannot be options and do not follow a word that may
  // take them as its value.
  std::vector<std::pair<std::string, bool>> plain;
  bool ended = false, after_option_word = false;
  for (const std::string& w : words) {
    const bool option_word = !ended && w.size() >= 2 && w[0] == '-';
    if (option_word && w == "--") {
      // The value of the option before it, or the end of the options: which
      // one, only the table tells, so no later word is sure.
      if (after_option_word) break;
      ended = true;
    } else if (!option_word && !after_option_word) {
      plain.emplace_back(w, ended);
    }
    after_option_word = option_word && w != "--";
  }
  std::size_t next_plain = 0, next_word = 0;
  for (const ziplib::CommandLineItem& item : line.items) {
    if (item.kind == ziplib::CommandLineItem::Kind::operand) {
      while (next_word < words.size() && words[next_word] != item.value) ++next_word;
      require(next_word < words.size());
      ++next_word;
      if (next_plain < plain.size() && plain[next_plain].first == item.value &&
          plain[next_plain].second == item.after_end)
        ++next_plain;
      continue;
    }
    const ziplib::OptionSpec* spec = nullptr;
    for (const ziplib::OptionSpec& o : kOptions)
      if (o.id == item.id) spec = &o;
    require(spec != nullptr);
    require(spec->takes_value || item.value.empty());
    if (spec->check_value) require(spec->check_value(item.value).empty());
  }
  require(next_plain == plain.size());
  return 0;
}
