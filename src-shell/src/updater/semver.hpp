// Semantic versions (SemVer 2.0.0 texts) and the orderings the update policy uses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velora::updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // pre-release identifiers without the leading "-"; empty when none
  std::string build;  // build metadata without the leading "+"; empty when none

  // Parses a strict SemVer 2.0.0 text. Throws UpdateError with a description of the fault.
  static Version parse(std::string_view text);

  // "1.2.3-rc.1+build.5"
  std::string to_string() const;
};

// SemVer precedence of two pre-release parts: an empty part ranks above any other; identifiers
// compare left to right, numeric ones by value and below alphanumeric ones, alphanumeric ones in
// ASCII order; with all compared identifiers equal, fewer identifiers rank lower. Answers <0, 0
// or >0.
int compare_prerelease(std::string_view a, std::string_view b);

// Order of two build metadata parts, which SemVer precedence ignores: empty ranks lowest;
// identifiers compare left to right; digits-only ones rank below others and compare by value,
// at equal value fewer leading zeros ranking lower; others compare byte by byte, a prefix ranking
// lower; with all compared identifiers equal, fewer identifiers rank lower.
int compare_build(std::string_view a, std::string_view b);

}  // namespace velora::updater
