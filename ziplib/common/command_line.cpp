#include "ziplib/common/command_line.h"

namespace ziplib {

namespace {

// A word as a message may show it: one line, whatever the word holds.
std::string shown(const std::string& word) {
  std::string out;
  for (unsigned char c : word) out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
  return out;
}

const OptionSpec* by_letter(std::span<const OptionSpec> options, char letter) {
  for (const OptionSpec& o : options)
    if (o.letter != '\0' && o.letter == letter) return &o;
  return nullptr;
}

const OptionSpec* by_long_name(std::span<const OptionSpec> options, const std::string& name) {
  for (const OptionSpec& o : options)
    if (o.long_name != nullptr && name == o.long_name) return &o;
  return nullptr;
}

// Reads one word that begins with '-' (and is neither "-" nor "--") into
// `out`, taking the next word as a value when an option needs one
// (*next is then moved past it). Returns the error, empty when the word was
// wholly options; *value_from_word tells whether a failure lay in the word
// itself (and not in the separate value that followed it).
std::string read_option_word(std::span<const OptionSpec> options,
                             const std::vector<std::string>& args, std::size_t* next,
                             std::vector<CommandLineItem>* out, bool* value_from_word) {
  const std::string& word = args[*next - 1];
  *value_from_word = true;
  auto take_value = [&](const OptionSpec& o, const std::string& spelling, const char* joined,
                        bool has_joined) -> std::string {
    CommandLineItem item;
    item.kind = CommandLineItem::Kind::option;
    item.id = o.id;
    item.spelling = spelling;
    if (o.takes_value) {
      if (has_joined) {
        item.value = joined;
      } else if (*next < args.size()) {
        item.value = args[(*next)++];
        *value_from_word = false;
      } else {
        return "option " + spelling + " needs a value";
      }
      if (o.check_value) {
        std::string problem = o.check_value(item.value);
        if (!problem.empty()) return spelling + ": " + problem;
      }
    } else if (has_joined) {
      return "option " + spelling + " takes no value (in " + shown(word) + ")";
    }
    out->push_back(std::move(item));
    return {};
  };

  if (word.compare(0, 2, "--") == 0) {
    const std::size_t equals = word.find('=');
    const std::string name = word.substr(2, equals == std::string::npos ? equals : equals - 2);
    const OptionSpec* o = by_long_name(options, name);
    if (o == nullptr) return "unknown option " + shown(word);
    const bool joined = equals != std::string::npos;
    return take_value(*o, "--" + name, joined ? word.c_str() + equals + 1 : "", joined);
  }
  for (std::size_t at = 1; at < word.size(); ++at) {
    const OptionSpec* o = by_letter(options, word[at]);
    const std::string spelling = std::string("-") + word[at];
    if (o == nullptr) {
      std::string error = "unknown option " + shown(spelling);
      if (word.size() > 2) error += " (in " + shown(word) + ")";
      return error;
    }
    if (o->takes_value) {
      // The rest of the word is the value, when there is a rest.
      const bool joined = at + 1 < word.size();
      return take_value(*o, spelling, word.c_str() + at + 1, joined);
    }
    std::string error = take_value(*o, spelling, "", false);
    if (!error.empty()) return error;
  }
  return {};
}

}  // namespace

CommandLine parse_command_line(std::span<const OptionSpec> options,
                               const std::vector<std::string>& args,
                               const std::function<bool(const std::string&)>& operand_fallback) {
  CommandLine result;
  bool options_ended = false;
  std::size_t next = 0;
  while (next < args.size()) {
    const std::string& word = args[next++];
    const bool option_word = !options_ended && word.size() > 1 && word[0] == '-';
    if (option_word && word == "--") {
      options_ended = true;
      continue;
    }
    if (!option_word) {
      CommandLineItem item;
      item.value = word;
      item.after_end = options_ended;
      result.items.push_back(std::move(item));
      continue;
    }
    std::vector<CommandLineItem> read;
    const std::size_t word_at = next;
    bool value_from_word = true;
    std::string error = read_option_word(options, args, &next, &read, &value_from_word);
    if (error.empty()) {
      for (CommandLineItem& item : read) result.items.push_back(std::move(item));
      continue;
    }
    // A word that is no options may still be a name; a value of the next
    // word that its option refused stays an error.
    if (value_from_word && operand_fallback && operand_fallback(word)) {
      next = word_at;
      CommandLineItem item;
      item.value = word;
      result.items.push_back(std::move(item));
      continue;
    }
    result.error = std::move(error);
    return result;
  }
  return result;
}

}  // namespace ziplib
