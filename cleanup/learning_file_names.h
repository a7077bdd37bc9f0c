// The names of the obsolete learning files in the synchronised document
// container, compared exactly with the last component of each path.
#pragma once

#include <array>

namespace kb {

inline constexpr std::array<const char*, 8> kLegacyLearningFileNames = {
    "PhraseLearning_zh_Hans",
    "PhraseLearning_zh_Hant_pinyin",
    "PhraseLearning_zh_Hant_zhuyin",
    "StructuralPinyinLearning_zh_Hans",
    "StructuralPinyinLearning_zh_Hant_pinyin",
    "StructuralPinyinLearning_zh_Hant_zhuyin",
    "PhraseLearning_ja_JP",
    "BigramLearning_ja_JP",
};

// The container below the user's library directory.
inline constexpr const char* kLearningFileContainerBelowLibrary = "/Mobile Documents/com~orvane~Lexicor";

}  // namespace kb
