// Filler text for the benchmarks' sample messages: ordinary words in lines
// of about 72 characters, repeatable from the generator's seed.
#pragma once

#include <cstddef>
#include <iterator>
#include <random>
#include <string>

inline std::string words(std::mt19937& random, std::size_t bytes) {
  static const char* vocabulary[] = {"meeting", "report", "quarter", "budget", "the", "and", "with", "please",
                                     "review", "attached", "numbers", "team", "schedule", "friday", "thanks"};
  std::string text;
  while (text.size() < bytes) {
    text += vocabulary[random() % std::size(vocabulary)];
    text += text.size() % 72 < 8 ? "\n" : " ";
  }
  return text;
}
