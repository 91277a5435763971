// The option table is the one source of the server's options: --help is
// made from it, and docs/server.md and the manual page must say the same
// names, value names and defaults. A test that fails is a page to mend.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "server/command_line.h"

namespace kestrovia::server {
namespace {

// What a page says of one option: its value's name and the defaults that
// stand with it (in the order of the options that share the entry).
struct Documented {
  std::string value_name;
  std::optional<std::size_t> default_value;
};
using Page = std::map<std::string, Documented>;

std::string ReadSource(const std::string& path) {
  std::ifstream in(std::string(KESTROVIA_SOURCE_DIR) + "/" + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// "5, 20", "0: one per processor", "32 each", "1024 and 8": the numbers
// before the first colon; none when any part is not a number.
std::vector<std::size_t> Numbers(std::string text, std::size_t options) {
  text = text.substr(0, text.find_first_of(":;"));
  text = std::regex_replace(text, std::regex(" and |,"), " ");
  const bool each = text.find(" each") != std::string::npos;
  if (each) text = text.substr(0, text.find(" each"));
  std::istringstream words(text);
  std::vector<std::size_t> numbers;
  for (std::string word; words >> word;) {
    if (word.find_first_not_of("0123456789") != std::string::npos) return {};
    numbers.push_back(std::stoul(word));
  }
  if (each && numbers.size() == 1) numbers.assign(options, numbers[0]);
  return numbers;
}

// Options named in one entry: "`--a N`, `--b N`" or "*--a* _N_, *--b* _N_".
std::vector<std::pair<std::string, std::string>> Names(const std::string& text, const std::regex& pattern) {
  std::vector<std::pair<std::string, std::string>> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
    names.emplace_back((*it)[1], (*it)[2]);
  }
  return names;
}

void Record(Page& page, const std::vector<std::pair<std::string, std::string>>& names,
            const std::vector<std::size_t>& defaults) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    Documented& entry = page[names[i].first];
    entry.value_name = names[i].second;
    if (defaults.size() == names.size()) entry.default_value = defaults[i];
  }
}

// The table "| option | default | what it bounds |" of docs/server.md.
Page ServerGuideTable() {
  const std::string text = ReadSource("docs/server.md");
  Page page;
  std::istringstream lines(text.substr(text.find("| option | default |")));
  std::string line;
  std::getline(lines, line);
  std::getline(lines, line);  // |---|
  const std::regex option("`(--[a-z0-9-]+) ?([A-Z]*)`");
  while (std::getline(lines, line) && line.starts_with("|")) {
    const auto second = line.find('|', 1);
    const auto third = line.find('|', second + 1);
    const auto names = Names(line.substr(1, second - 1), option);
    Record(page, names, Numbers(line.substr(second + 1, third - second - 1), names.size()));
  }
  return page;
}

// The entries of the manual page's OPTIONS section: a line of names, then
// indented text that gives "(default N)" or "(defaults N and M)".
Page ManualPageOptions() {
  const std::string text = ReadSource("docs/man/kestrovia-server.1.scd");
  const auto begin = text.find("\n# OPTIONS");
  const auto end = text.find("\n# ", begin + 1);
  std::istringstream lines(text.substr(begin, end - begin));
  const std::regex option("\\*(--[a-z0-9-]+)\\*(?: _([A-Z]+)_)?");
  const std::regex defaults("\\(defaults? ([^)]*)\\)");
  Page page;
  std::vector<std::pair<std::string, std::string>> names;
  std::string body;
  auto finish = [&] {
    std::smatch found;
    std::vector<std::size_t> numbers;
    if (std::regex_search(body, found, defaults)) numbers = Numbers(found[1], names.size());
    Record(page, names, numbers);
  };
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("*--")) {
      finish();
      names = Names(line, option);
      body.clear();
    } else if (line.starts_with("\t")) {
      body += " " + line.substr(1);
    }
  }
  finish();
  return page;
}

void ExpectSameAsTheTable(const Page& page, const std::set<std::string>& left_to_prose, const char* where) {
  std::set<std::string> expected;
  for (const OptionSummary& option : OptionSummaries()) {
    const std::string name(option.name);
    if (left_to_prose.count(name)) continue;
    expected.insert(name);
    const auto entry = page.find(name);
    if (entry == page.end()) {
      ADD_FAILURE() << where << " does not name " << name;
      continue;
    }
    EXPECT_EQ(entry->second.value_name, option.value_name) << where << ": the value of " << name;
    EXPECT_EQ(entry->second.default_value, option.default_value) << where << ": the default of " << name;
  }
  for (const auto& [name, entry] : page) {
    EXPECT_TRUE(expected.count(name)) << where << " names " << name << ", which the server does not have";
  }
}

TEST(OptionDocs, ServerGuideTableNamesEveryLimitWithItsDefault) {
  const Page table = ServerGuideTable();
  ASSERT_FALSE(table.empty());
  // Where to listen, TLS and the switches are told in its prose.
  const std::set<std::string> prose = {"--listen",   "--port",   "--tls-port", "--tls-cert",
                                       "--tls-key", "--help", "--version"};
  ExpectSameAsTheTable(table, prose, "docs/server.md");
  const std::string guide = ReadSource("docs/server.md");
  for (const std::string& name : prose) EXPECT_NE(guide.find("`" + name), std::string::npos) << name;
}

TEST(OptionDocs, ManualPageNamesEveryOptionWithItsDefault) {
  const Page page = ManualPageOptions();
  ASSERT_FALSE(page.empty());
  ExpectSameAsTheTable(page, {}, "the manual page");
}

}  // namespace
}  // namespace kestrovia::server
