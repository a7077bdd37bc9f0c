/*
 * Runs the learning-file cleanup against a scripted file manager and checks which directory it
 * walks, which paths it tries to remove and what it logs. The entries are plain strings that the
 * double reports in the given order, and a removal does not change them. Together the tests fix an
 * order of work: the walk must finish without error before the first removal, and removals then go
 * on until one fails.
 */
#include "cleanup/learning_files.h"

#include <gtest/gtest.h>

#include "tests/doubles/test_platform.h"

namespace kb {
namespace {

using testing::TestPlatform;
using Strings = std::vector<std::string>;

const std::string kContainer = "/device/Library/Mobile Documents/com~orvane~Lexicor";

std::string inContainer(const std::string& relative) { return kContainer + "/" + relative; }

TEST(LegacyLearningFiles, RemovesEveryEntryNamedLikeALearningFileInWalkOrder) {
  TestPlatform tp;
  // The names that must survive differ slightly from the removed ones: an added ".db", lower case
  // throughout, or an "x" in front. So matching is by whole last path component and is
  // case-sensitive. The folders "a" and "a/b" stay although a match lies below them.
  tp.files.entries = {
      inContainer("a"),
      inContainer("a/b"),
      inContainer("a/b/PhraseLearning_ja_JP"),
      inContainer("PhraseLearning_ja_JP.db"),
      inContainer("phraselearning_zh_hans"),
      inContainer("xPhraseLearning_zh_Hans"),
      inContainer("BigramLearning_ja_JP"),
      inContainer("BigramLearning_ja_JP/PhraseLearning_zh_Hans"),
      inContainer(".hidden/StructuralPinyinLearning_zh_Hant_zhuyin"),
      inContainer("PhraseLearning_zh_Hant_pinyin"),
      inContainer("PhraseLearning_zh_Hant_zhuyin"),
      inContainer("StructuralPinyinLearning_zh_Hans"),
      inContainer("StructuralPinyinLearning_zh_Hant_pinyin"),
  };

  KBRemoveLegacyLearningFiles();

  EXPECT_EQ(tp.files.enumeratedDirectories, Strings{kContainer});
  EXPECT_EQ(tp.files.removalAttempts, (Strings{
                                          inContainer("a/b/PhraseLearning_ja_JP"),
                                          inContainer("BigramLearning_ja_JP"),
                                          inContainer("BigramLearning_ja_JP/PhraseLearning_zh_Hans"),
                                          inContainer(".hidden/StructuralPinyinLearning_zh_Hant_zhuyin"),
                                          inContainer("PhraseLearning_zh_Hant_pinyin"),
                                          inContainer("PhraseLearning_zh_Hant_zhuyin"),
                                          inContainer("StructuralPinyinLearning_zh_Hans"),
                                          inContainer("StructuralPinyinLearning_zh_Hant_pinyin"),
                                      }));
  EXPECT_TRUE(tp.systemLog.lines.empty());
  EXPECT_TRUE(tp.log.lines.empty());
}

TEST(LegacyLearningFiles, AnEnumerationErrorRemovesNothing) {
  // With two entries, 1 raises the error after the first visit and 2 after both. Both entries have
  // matching names, so code that removed files during the walk would leave an attempt here.
  for (size_t errorAfter : {size_t{1}, size_t{2}}) {
    TestPlatform tp;
    tp.files.entries = {inContainer("PhraseLearning_ja_JP"), inContainer("BigramLearning_ja_JP")};
    tp.files.errorAfter = errorAfter;

    KBRemoveLegacyLearningFiles();

    EXPECT_TRUE(tp.files.removalAttempts.empty()) << errorAfter;
    EXPECT_EQ(tp.systemLog.lines,
              Strings{"Failed removing legacy ubiquitous files from container, error: {Path = " + kContainer +
                      "; Operation = enumerate; Code = 13; Reason = Permission denied;}"})
        << errorAfter;
    EXPECT_TRUE(tp.log.lines.empty());
  }
}

TEST(LegacyLearningFiles, StopsAtTheFirstFailedRemoval) {
  TestPlatform tp;
  tp.files.entries = {inContainer("PhraseLearning_ja_JP"), inContainer("BigramLearning_ja_JP"),
                      inContainer("PhraseLearning_zh_Hans")};
  // The double records an attempt before it fails it, so this path appears in the list below. The
  // third entry, also a matching name, must not.
  tp.files.failingRemovals = {inContainer("BigramLearning_ja_JP")};

  KBRemoveLegacyLearningFiles();

  EXPECT_EQ(tp.files.removalAttempts, (Strings{inContainer("PhraseLearning_ja_JP"), inContainer("BigramLearning_ja_JP")}));
  EXPECT_EQ(tp.systemLog.lines,
            Strings{"Failed removing legacy ubiquitous files from container, error: {Path = " +
                    inContainer("BigramLearning_ja_JP") +
                    "; Operation = remove; Code = 1; Reason = Operation not permitted;}"});
}

TEST(LegacyLearningFiles, WithoutALibraryDirectoryDoesNothing) {
  TestPlatform tp;
  // The entry below would match, so the empty lists show that the missing directory alone stops
  // the work before any walk.
  tp.files.library.reset();
  tp.files.entries = {inContainer("PhraseLearning_ja_JP")};

  KBRemoveLegacyLearningFiles();

  EXPECT_TRUE(tp.files.enumeratedDirectories.empty());
  EXPECT_TRUE(tp.files.removalAttempts.empty());
  EXPECT_TRUE(tp.systemLog.lines.empty());
}

}  // namespace
}  // namespace kb
