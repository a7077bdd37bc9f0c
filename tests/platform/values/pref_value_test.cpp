/*
 * Checks how preference values convert, print, compare and copy, and how the dictionary type keeps
 * its entries in order. The larger dictionary tests run a PrefDict beside a plain list of keys and
 * numbers, make the same change to both, and compare them through expectReads and expectHolds.
 * Many of the remaining checks are about sharing: copies use one storage until one of them
 * changes, and that change must not show in the others. The random tests use fixed seeds, so a
 * failing step can be reproduced by running them again.
 */
#include "platform/values/pref_value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <utility>

namespace kb {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Entries go in through set() in the order given, so that order becomes the dictionary's, and a
// key given twice would keep its first place with its last value.
PrefDict dictOf(std::initializer_list<std::pair<const char*, PrefValue>> entries) {
  PrefDict d;
  for (const auto& [k, v] : entries) d.set(k, v);
  return d;
}

// Wraps the dictionary in a PrefValue, so that calls can be nested to build dictionaries inside
// dictionaries.
PrefValue dict(std::initializer_list<std::pair<const char*, PrefValue>> entries) {
  PrefDict d;
  for (const auto& [key, value] : entries) d.set(key, value);
  return PrefValue(d);
}

TEST(PrefValue, TruthValue) {
  struct Case {
    OptionalValue value;
    bool expected;
  };
  // Only booleans and numbers can be true, and a number is true when it is not zero. Strings are
  // false whatever they say, "1" and "YES" included, and so are dates, data, containers and an
  // absent value.
  const Case cases[] = {
      {PrefValue::boolean(true), true},
      {PrefValue::boolean(false), false},
      {PrefValue::integer(2), true},
      {PrefValue::integer(0), false},
      {PrefValue::unsignedInteger(UINT64_MAX), true},
      {PrefValue::real(0.5), true},
      {PrefValue::real(0.0), false},
      {PrefValue("1"), false},
      {PrefValue("YES"), false},
      {PrefValue::date(1.0), false},
      {PrefValue::data({1}), false},
      {stringArray({"a"}), false},
      {PrefValue(dictOf({{"a", PrefValue::boolean(true)}})), false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) EXPECT_EQ(boolValue(c.value), c.expected) << describe(c.value);
}

TEST(PrefValue, IntegerValue) {
  struct Case {
    OptionalValue value;
    int64_t expected;
  };
  // A string is read as blanks, one optional sign, then digits up to the first other character: "
  // +7 apples" gives 7, while "- 5" gives 0 because a blank follows the sign. Strings and reals
  // beyond 64 bits stop at kMax or kMin, and a real loses its fraction toward zero. An unsigned
  // integer is not limited that way: its bits are taken over, so the largest one reads as -1.
  const Case cases[] = {
      {PrefValue("12.4"), 12},
      {PrefValue("abc"), 0},
      {PrefValue("-1"), -1},
      {PrefValue("  +7 apples"), 7},
      {PrefValue("\t-0012"), -12},
      {PrefValue("- 5"), 0},
      {PrefValue(""), 0},
      {PrefValue("99999999999999999999"), kMax},
      {PrefValue("-99999999999999999999"), kMin},
      {PrefValue("-9223372036854775808"), kMin},
      {PrefValue("9223372036854775807"), kMax},
      {PrefValue::integer(-5), -5},
      {PrefValue::unsignedInteger(UINT64_MAX), -1},  // keeps its 64-bit pattern
      {PrefValue::real(-3.9), -3},
      {PrefValue::real(1e30), kMax},
      {PrefValue::real(-1e30), kMin},
      {PrefValue::real(std::nan("")), 0},
      {PrefValue::boolean(true), 1},
      {PrefValue::boolean(false), 0},
      {PrefValue::date(100.0), 0},
      {stringArray({"12"}), 0},
      {std::nullopt, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(integerValue(c.value), c.expected) << describe(c.value);
}

TEST(PrefValue, DescriptionIsOneLineInTheLogForm) {
  PrefValue::Array mixed{PrefValue("a"), PrefValue::integer(-2), PrefValue::real(1.5), PrefValue::boolean(true)};
  struct Case {
    OptionalValue value;
    const char* expected;
  };
  // Strings stand without quotes, also inside containers, and booleans print as 1 or 0, so the
  // text does not tell types apart: the string "1", the integer 1 and true look the same. In a
  // dictionary each entry ends in a semicolon, the last one too.
  const Case cases[] = {
      {PrefValue("text"), "text"},
      {PrefValue::integer(42), "42"},
      {PrefValue::unsignedInteger(UINT64_MAX), "18446744073709551615"},
      {PrefValue::real(0.1), "0.1"},
      {PrefValue::real(2.0), "2"},
      {PrefValue::boolean(false), "0"},
      {PrefValue::data({0x01, 0xab}), "<01ab>"},
      {PrefValue::date(736257600.0), "2024-05-01T12:00:00Z"},
      {PrefValue(mixed), "(a, -2, 1.5, 1)"},
      {PrefValue(PrefValue::Array{}), "()"},
      {PrefValue(dictOf({{"k1", PrefValue("v1")}, {"k2", stringArray({"x"})}})), "{k1 = v1; k2 = (x);}"},
      {std::nullopt, "(null)"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(c.value), c.expected);
}

// A value of every type, copied, moved and assigned over a value of every
// other type, keeps its type and contents; an unsigned integer keeps its flag.
TEST(PrefValue, KeepsTypeAndContentsThroughCopyMoveAndAssignment) {
  // One value for each type, with the string long enough to need storage of its own, so that
  // assigning over it or from it also has to deal with that storage.
  const PrefValue values[] = {
      PrefValue("a string longer than the inline capacity"),
      PrefValue::integer(-5),
      PrefValue::unsignedInteger(std::numeric_limits<uint64_t>::max()),
      PrefValue::real(2.5),
      PrefValue::boolean(true),
      PrefValue::date(-1.5),
      PrefValue::data({1, 2, 3}),
      stringArray({"x", "y"}),
      dict({{"k", PrefValue::integer(1)}}),
  };
  for (const PrefValue& to : values) {
    for (const PrefValue& from : values) {
      // The target is first filled with the other value, so the assignment has to replace contents
      // of a possibly different type instead of filling an empty value.
      PrefValue copied = to;
      copied = from;
      PrefValue moved = to;
      moved = PrefValue(from);
      // Carries the moved value on through the move constructor, so a loss in either the move
      // assignment or the move construction shows in this one object.
      const PrefValue constructed(std::move(moved));
      // The cast gives both pointers the same const type, without which the braced list has no
      // single element type to deduce.
      for (const PrefValue* v : {static_cast<const PrefValue*>(&copied), &constructed}) {
        EXPECT_EQ(v->type(), from.type()) << from.description();
        EXPECT_TRUE(*v == from) << from.description();
        if (from.isInteger()) {
          // Checked apart from ==, which compares by number and calls an unsigned 5 and a signed 5
          // equal, so a lost flag would pass there.
          EXPECT_EQ(v->asInteger()->isUnsigned, from.asInteger()->isUnsigned);
        }
      }
    }
  }
}

TEST(PrefDict, KeepsInsertionOrderAcrossReplaceAndErase) {
  PrefDict d;
  for (const char* k : {"c", "a", "b"}) d.set(k, PrefValue(k));
  // Replacing a value leaves its key in place, while erasing a key and setting it again moves it
  // to the end. From c, a, b the steps lead to a, b and then a, b, c.
  d.set("a", PrefValue("again"));
  d.erase("c");
  d.set("c", PrefValue("new"));
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(*d.find("a")->asString(), "again");
  EXPECT_FALSE(d.erase("missing"));
  // The empty key is a key like any other.
  EXPECT_EQ(d.find(""), nullptr);
  d.set("", PrefValue("empty"));
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"a", "b", "c", ""}));
  EXPECT_EQ(*d.find("")->asString(), "empty");
}

// Many keys, erased and set again in random order, must agree with an ordered
// model at every step: this drives the index through growth, collisions and
// deletions.
TEST(PrefDict, AgreesWithAModelUnderRandomChanges) {
  std::mt19937 random(7);
  PrefDict d;
  std::map<std::string, int64_t> model;
  std::vector<std::string> order;
  for (int step = 0; step < 20000; ++step) {
    // With 600 possible keys, one step in three erasing and two in three setting, the size settles
    // near 400. Erasures of absent keys and replacements of present ones therefore both occur
    // often.
    const std::string key = "k" + std::to_string(random() % 600);
    if (random() % 3 == 0) {
      EXPECT_EQ(d.erase(key), model.erase(key) == 1);
      std::erase(order, key);
    } else {
      const int64_t value = step;
      // The order list grows only for a key the model does not hold yet, which must be asked
      // before the model is written. A replaced value keeps the place of its key.
      if (!model.count(key)) order.push_back(key);
      model[key] = value;
      d.set(key, PrefValue::integer(value));
    }
    ASSERT_EQ(d.size(), model.size());
  }
  EXPECT_EQ(d.keys(), order);
  for (const auto& [key, value] : model) {
    const PrefValue* found = d.find(key);
    ASSERT_NE(found, nullptr) << key;
    EXPECT_EQ(found->integerValue(), value);
  }
  // The copy must hold the same order and values, and the change made to a second copy below must
  // leave it without the added key.
  const PrefDict copy = d;
  EXPECT_EQ(copy.keys(), order);
  EXPECT_TRUE(copy == d);
  EXPECT_EQ(copy.find("absent"), nullptr);
  // A changed copy takes over the index as it is.
  PrefDict changed = copy;
  changed.set("added", PrefValue::integer(-1));
  for (const auto& [key, value] : model) ASSERT_NE(changed.find(key), nullptr) << key;
  EXPECT_EQ(changed.size(), model.size() + 1);
  EXPECT_EQ(copy.find("added"), nullptr);
}

using Reference = std::vector<std::pair<std::string, int64_t>>;

// Order and values by iteration and by lookup, neither of which changes the
// dictionary.
void expectReads(const PrefDict& d, const Reference& reference, const std::string& where) {
  // Comparing sizes first keeps the walk below from running past the end of the reference. A fatal
  // assertion here leaves only this helper; the calling test goes on to its next check.
  ASSERT_EQ(d.size(), reference.size()) << where;
  auto expected = reference.begin();
  for (const PrefDict::Entry& e : d) {
    ASSERT_EQ(e.key, expected->first) << where;
    ASSERT_EQ(e.value.integerValue(), expected->second) << where;
    ++expected;
  }
  // Lookup is checked separately from iteration, since an index can lead to the wrong entry, or to
  // none, while the entries themselves are still in order.
  for (const auto& [key, value] : reference) {
    const PrefValue* found = d.find(key);
    ASSERT_NE(found, nullptr) << where << ' ' << key;
    ASSERT_EQ(found->integerValue(), value) << where << ' ' << key;
  }
}

// The same, and the order forEachMutable walks in.
void expectHolds(PrefDict& d, const Reference& reference, const std::string& where) {
  expectReads(d, reference, where);
  size_t visited = 0;
  // The assertion inside the lambda ends only that one visit, so the count afterwards is what
  // shows that the walk reached as many entries as the reference has.
  d.forEachMutable([&](const std::string& key, PrefValue&) { ASSERT_EQ(key, reference[visited++].first) << where; });
  EXPECT_EQ(visited, reference.size()) << where;
}

// A dictionary that grows, is changed, copied, and loses its first and last
// entries and a long run of them, with its index small and grown, must
// agree with a plain list.
TEST(PrefDict, KeepsEntriesAcrossGrowthErasureAndCopies) {
  constexpr size_t kThousand = 1024;
  struct Case {
    size_t count;
    bool reserved;
  };
  // The sizes lie on and just past 8, 768 and 2048, with more beyond 1024 and 3072, and some
  // dictionaries reserve their room first, so growth happens at different moments.
  const Case cases[] = {{8, false},          {9, true},          {768, false},           {769, true},
                        {kThousand + 1, true},  {2 * kThousand, false}, {2 * kThousand + 1, true}, {3 * kThousand + 7, false}};
  for (const Case& c : cases) {
    const std::string where = std::to_string(c.count) + (c.reserved ? " reserved" : "");
    const auto key = [](size_t i) { return "k" + std::to_string(i); };
    PrefDict d;
    if (c.reserved) d.reserve(c.count);
    Reference reference;
    for (size_t i = 0; i < c.count; ++i) {
      d.set(key(i), PrefValue::integer(static_cast<int64_t>(i)));
      reference.emplace_back(key(i), i);
    }
    // Every third key is set again with its number negated: key k3 goes from 3 to -3 and keeps its
    // place, so the reference changes only the number at that index.
    for (size_t i = 0; i < c.count; i += 3) {
      d.set(key(i), PrefValue::integer(-static_cast<int64_t>(i)));
      reference[i].second = -static_cast<int64_t>(i);
    }
    expectHolds(d, reference, where + " grown");

    // The first entry, the last, and a run of about a thousand.
    std::vector<bool> dead(c.count);
    dead[0] = dead[c.count - 1] = true;
    // The run covers the indexes 1021 to 2049 as far as the dictionary reaches. With 3079 keys
    // that is 1029 of them, with 1025 keys only the last four, and with 768 or fewer none.
    for (size_t i = kThousand - 3; i < std::min(c.count, 2 * kThousand + 2); ++i) dead[i] = true;
    for (size_t i = 0; i < c.count; ++i) {
      if (dead[i]) {
        ASSERT_TRUE(d.erase(key(i))) << where;
      }
    }
    // The number after the leading "k" is the index the key was made from, so it tells which
    // entries of the reference were erased.
    std::erase_if(reference, [&](const auto& entry) { return dead[std::stoul(entry.first.substr(1))]; });
    expectHolds(d, reference, where + " with dead entries");

    // A changed copy shows its change; the original stays.
    PrefDict copy = d;
    copy.set("added", PrefValue::integer(1));
    Reference withAdded = reference;
    withAdded.emplace_back("added", 1);
    expectHolds(copy, withAdded, where + " copy");
    expectHolds(d, reference, where + " original of the copy");
    // Taking the added key out again must make the copy equal to the original, although the two no
    // longer went through the same changes.
    copy.erase("added");
    EXPECT_TRUE(copy == d) << where;

    // Erasing most of the rest, then growing again.
    for (size_t i = 0; i < reference.size(); ++i) {
      // The index counts the survivors, not the original keys, and the reference stays unchanged
      // during the loop, so positions remain valid while three of every four keys go.
      if (i % 4 != 0) {
        ASSERT_TRUE(d.erase(reference[i].first)) << where;
      }
    }
    Reference kept;
    for (size_t i = 0; i < reference.size(); i += 4) kept.push_back(reference[i]);
    // Adds 1026 keys whose prefix differs from that of the earlier ones, so none of them replaces
    // a survivor and each must appear behind the kept entries.
    for (size_t i = 0; i < kThousand + 2; ++i) {
      d.set("again" + std::to_string(i), PrefValue::integer(static_cast<int64_t>(i)));
      kept.emplace_back("again" + std::to_string(i), i);
    }
    expectHolds(d, kept, where + " compacted and grown");
    for (size_t i = 0; i < c.count; ++i) {
      // Keys erased long before must still be absent after the later erasures and growth; an index
      // left pointing at an old entry would bring one back.
      if (dead[i]) {
        EXPECT_EQ(d.find(key(i)), nullptr) << where << ' ' << i;
      }
    }
  }
}

// Changes a dictionary and its reference alike.
void replaceValue(PrefDict& d, Reference& r, size_t i) {
  // The list is changed first and the dictionary receives the resulting number, so a second call
  // on a later copy adds another 1000 and stays distinguishable from the first.
  r[i].second += 1000;
  d.set(r[i].first, PrefValue::integer(r[i].second));
}
// Erasing from the list moves later entries down by one. Callers that erase several keys therefore
// go from the back, where the positions still to come are not affected.
void eraseAt(PrefDict& d, Reference& r, size_t i) {
  ASSERT_TRUE(d.erase(r[i].first)) << r[i].first;
  r.erase(r.begin() + static_cast<std::ptrdiff_t>(i));
}
void addKey(PrefDict& d, Reference& r) {
  // The name and number come from the current size, 600 giving "new600" and -600. A copy that
  // already holds that key has 601 entries and adds "new601", so applying the change twice does
  // not collide.
  r.emplace_back("new" + std::to_string(r.size()), -static_cast<int64_t>(r.size()));
  d.set(r.back().first, PrefValue::integer(r.back().second));
}

// Copies share their entries until one of them is changed. Each change is
// made through a copy, then through a copy of that copy, then through the
// original, on dictionaries searched in order and through a small and a
// large index: every dictionary shows its own changes and no other's.
TEST(PrefDict, CopiesStayIndependentUnderEveryChange) {
  struct Case {
    const char* what;
    // A plain function pointer suffices because the lambdas below capture nothing; each must make
    // the same change to the dictionary and to its list.
    void (*change)(PrefDict&, Reference&);
  };
  const Case cases[] = {
      {"replace the first value", [](PrefDict& d, Reference& r) { replaceValue(d, r, 0); }},
      {"replace the last value", [](PrefDict& d, Reference& r) { replaceValue(d, r, r.size() - 1); }},
      {"change a value found", [](PrefDict& d, Reference& r) {
         // Writes through the pointer that the non-const find() returns, not through set(). The
         // pointer must lead to an entry of this dictionary alone, or the write would show in the
         // copies that share it.
         Reference::value_type& e = r[r.size() / 2];
         e.second += 1000;
         *d.find(e.first) = PrefValue::integer(e.second);
       }},
      {"set a new key", [](PrefDict& d, Reference& r) { addKey(d, r); }},
      {"reserve, then set a new key", [](PrefDict& d, Reference& r) {
         d.reserve(r.size() + 2000);
         addKey(d, r);
       }},
      {"erase the first key", [](PrefDict& d, Reference& r) { eraseAt(d, r, 0); }},
      {"erase a middle key", [](PrefDict& d, Reference& r) { eraseAt(d, r, r.size() / 2); }},
      {"erase the last key", [](PrefDict& d, Reference& r) { eraseAt(d, r, r.size() - 1); }},
      {"erase a key, then set it again", [](PrefDict& d, Reference& r) {
         // Copies the entry before eraseAt removes it from the list. The key then returns at the
         // end with a new value, as it does in the dictionary.
         Reference::value_type e = r[1];
         eraseAt(d, r, 1);
         e.second += 1000;
         d.set(e.first, PrefValue::integer(e.second));
         r.push_back(e);
       }},
      {"erase two of every three keys", [](PrefDict& d, Reference& r) {
         // Goes from the back so that the indexes still to visit keep their entries. Of five keys,
         // those at 4, 2 and 1 go, and those at 0 and 3 stay.
         for (size_t i = r.size(); i-- > 0;) {
           if (i % 3 != 0) eraseAt(d, r, i);
         }
       }},
      {"erase the last two thirds", [](PrefDict& d, Reference& r) {
         // The count is fixed before the first erasure; reading it from the shrinking list would
         // stop too early. Of five keys three go and two stay.
         for (size_t count = r.size() * 2 / 3; count > 0; --count) eraseAt(d, r, r.size() - 1);
       }},
      {"change every value in place", [](PrefDict& d, Reference& r) {
         for (auto& e : r) e.second += 1000;
         d.forEachMutable([](const std::string&, PrefValue& v) { v = PrefValue::integer(v.integerValue() + 1000); });
       }},
  };
  for (const size_t count : {size_t{5}, size_t{600}, size_t{3000}}) {
    for (const Case& c : cases) {
      const std::string where = std::to_string(count) + ": " + c.what;
      PrefDict original;
      Reference o;
      for (size_t i = 0; i < count; ++i) {
        // Keys too long to be kept inside the string, so that a key freed
        // while another dictionary still holds it is caught.
        o.emplace_back(std::to_string(i).append(20, '.'), static_cast<int64_t>(i));
        original.set(o.back().first, PrefValue::integer(o.back().second));
      }
      PrefDict copy = original;
      Reference a = o;
      c.change(copy, a);
      // The dictionary that was not changed is read first: a write into shared storage would show
      // here, even if the changed copy looks right.
      expectReads(original, o, where + ", original after the copy's change");
      expectReads(copy, a, where + ", copy");
      EXPECT_FALSE(copy == original) << where;

      // Starts from a copy that has already been changed, so what is shared now includes that
      // change, and a further change must be kept apart from it as well.
      PrefDict copyOfCopy = copy;
      Reference b = a;
      c.change(copyOfCopy, b);
      expectReads(copy, a, where + ", copy after its copy's change");
      expectReads(copyOfCopy, b, where + ", copy of the copy");

      // Changing the original last shows that the copies do not depend on it for what they still
      // share.
      c.change(original, o);
      expectReads(copy, a, where + ", copy after the original's change");
      expectReads(copyOfCopy, b, where + ", copy of the copy after the original's change");
      // The mutable walk comes only after the read checks, because asking for mutable entries may
      // itself end the sharing those checks are meant to look at.
      expectHolds(original, o, where + ", original");
      EXPECT_TRUE(PrefDict(copyOfCopy) == copyOfCopy) << where;
    }
  }
}

// Copies of a large dictionary, changed at random (values replaced, through
// set() and through find(), keys erased, added, erased again and set once
// more, copies taken of changed copies), each agree with a list of their own
// at every step: the changes a copy keeps over the shared entries, and their
// giving way to a storage of its own once they are many, change no other
// copy.
TEST(PrefDict, CopiesAgreeWithTheirListsUnderRandomChanges) {
  std::mt19937 random(11);
  const auto key = [](size_t i) { return "key" + std::to_string(i) + std::string(16, '.'); };
  PrefDict first;
  Reference firstList;
  for (size_t i = 0; i < 400; ++i) {
    first.set(key(i), PrefValue::integer(static_cast<int64_t>(i)));
    firstList.emplace_back(key(i), i);
  }
  // The four dictionaries begin as copies of one, so their first changes are made over shared
  // entries.
  std::vector<PrefDict> dicts(4, first);
  std::vector<Reference> lists(4, firstList);
  for (int step = 0; step < 6000; ++step) {
    const size_t which = random() % dicts.size();
    PrefDict& d = dicts[which];
    Reference& r = lists[which];
    // Keys are drawn from 600 numbers while only the first 400 exist at the start, so adding a key
    // and missing one are both exercised from the beginning.
    const std::string k = key(random() % 600);
    const auto at = std::find_if(r.begin(), r.end(), [&](const auto& entry) { return entry.first == k; });
    const auto value = static_cast<int64_t>(step);
    // Of six equal draws two set a key, one erases, one changes a value through find(), one
    // replaces the whole dictionary by a copy, and the last changes all values in place, but only
    // once in twenty times.
    switch (random() % 6) {
      case 0:
      case 1:
        d.set(k, PrefValue::integer(value));
        if (at == r.end()) {
          r.emplace_back(k, value);
        } else {
          at->second = value;
        }
        break;
      case 2:
        ASSERT_EQ(d.erase(k), at != r.end()) << step;
        if (at != r.end()) r.erase(at);
        break;
      case 3:
        // A key must be found exactly when the list has it, so both branches check the list before
        // the value is changed or the step ends.
        if (PrefValue* found = d.find(k)) {
          ASSERT_NE(at, r.end()) << step;
          *found = PrefValue::integer(value);
          at->second = value;
        } else {
          ASSERT_EQ(at, r.end()) << step;
        }
        break;
      case 4: {
        const size_t from = random() % dicts.size();
        // The explicit temporary makes a real copy even when both indexes are the same, where a
        // direct assignment would be a self-assignment.
        dicts[which] = PrefDict(dicts[from]);
        lists[which] = lists[from];
        break;
      }
      default:
        if (random() % 20 == 0) {
          d.forEachMutable([](const std::string&, PrefValue& v) { v = PrefValue::integer(v.integerValue() + 1); });
          for (auto& entry : r) ++entry.second;
        }
        break;
    }
    // All four dictionaries are read in full on every 97th step, including those not touched
    // lately, where a change that leaked from another copy would show. In between, the erase and
    // find steps check only their own key.
    if (step % 97 == 0) {
      for (size_t i = 0; i < dicts.size(); ++i) expectReads(dicts[i], lists[i], "step " + std::to_string(step));
    }
  }
  for (size_t i = 0; i < dicts.size(); ++i) {
    expectHolds(dicts[i], lists[i], "at the end");
    EXPECT_TRUE(PrefDict(dicts[i]) == dicts[i]);
  }
}

// Copies share their containers until one of them changes: every way of
// changing a value through one copy, at the top and nested, leaves the other
// copy as it was, and a dictionary that lost entries keeps working after it
// is unshared.
TEST(PrefValue, CopiesStayIndependentUnderEveryChange) {
  struct Case {
    const char* what;
    void (*change)(PrefValue&);
  };
  const Case cases[] = {
      {"append to the array", [](PrefValue& v) { v.asDict()->find("list")->asArray()->emplace_back("c"); }},
      {"replace an array element", [](PrefValue& v) { (*v.asDict()->find("list")->asArray())[0] = PrefValue("z"); }},
      {"insert into the array",
       [](PrefValue& v) {
         // The reference is taken from the changed value once and then used for both the iterator
         // and the insertion, so both belong to the same array.
         PrefValue::Array& a = *v.asDict()->find("list")->asArray();
         a.insert(a.begin(), PrefValue("first"));
       }},
      {"erase from the array",
       [](PrefValue& v) {
         PrefValue::Array& a = *v.asDict()->find("list")->asArray();
         a.erase(a.begin());
       }},
      {"remove matching elements",
       [](PrefValue& v) { std::erase_if(*v.asDict()->find("list")->asArray(), [](const PrefValue& e) { return e == "b"; }); }},
      {"resize the array", [](PrefValue& v) { v.asDict()->find("list")->asArray()->resize(5); }},
      {"clear the array", [](PrefValue& v) { v.asDict()->find("list")->asArray()->clear(); }},
      {"set a key", [](PrefValue& v) { v.asDict()->set("new", PrefValue::integer(1)); }},
      {"replace a key", [](PrefValue& v) { v.asDict()->set("n", PrefValue::integer(99)); }},
      {"erase a key", [](PrefValue& v) { v.asDict()->erase("n"); }},
      {"change a nested dictionary", [](PrefValue& v) { v.asDict()->find("inner")->asDict()->set("x", "changed"); }},
      {"change every entry in place",
       [](PrefValue& v) { v.asDict()->forEachMutable([](const std::string&, PrefValue& e) { e = PrefValue("all"); }); }},
      {"erase after erasing others",
       [](PrefValue& v) {
         // Removes 30 of 40 keys and then one from among the rest, so the last erasure has to find
         // its key in a dictionary that has already lost most of its entries.
         PrefDict& d = *v.asDict()->find("wide")->asDict();
         for (int i = 0; i < 30; ++i) d.erase("w" + std::to_string(i));
         d.erase("w31");
       }},
  };
  PrefDict wide;
  for (int i = 0; i < 40; ++i) wide.set("w" + std::to_string(i), PrefValue::integer(i));
  const PrefValue original = dict({{"list", stringArray({"a", "b"})},
                                   {"n", PrefValue::integer(7)},
                                   {"inner", dict({{"x", "y"}})},
                                   {"wide", PrefValue(wide)}});
  // The snapshot is a deep copy, so it shares no container with the original. A plain copy could
  // change along with the values it is compared with and hide the fault.
  const PrefValue snapshot = deepMutableCopy(original, MutabilityOption::MutableContainersAndLeaves);
  for (const Case& c : cases) {
    PrefValue changed = original;
    PrefValue untouched = changed;
    c.change(changed);
    // Confirms first that the change took effect; otherwise the two comparisons below would pass
    // without proving anything.
    EXPECT_FALSE(changed == untouched) << c.what;
    EXPECT_TRUE(untouched == snapshot) << c.what;
    EXPECT_TRUE(original == snapshot) << c.what;
  }
  // A dictionary that was shared after it lost entries still finds and
  // erases every key after it is unshared.
  PrefDict holed = wide;
  // Ten erasures leave 30 entries before the dictionary is shared. The write to w39 and the
  // erasure of w20 then touch one side only, which ends with 29 entries while the other keeps 30.
  for (int i = 0; i < 10; ++i) holed.erase("w" + std::to_string(i));
  const PrefDict shared = holed;
  ASSERT_NE(holed.find("w39"), nullptr);
  *holed.find("w39") = PrefValue::integer(-1);
  EXPECT_EQ(shared.find("w39")->integerValue(), 39);
  EXPECT_TRUE(holed.erase("w20"));
  EXPECT_EQ(holed.find("w20"), nullptr);
  EXPECT_NE(shared.find("w20"), nullptr);
  EXPECT_EQ(holed.size(), 29u);
  EXPECT_EQ(shared.size(), 30u);
}

TEST(DeepEqual, ComparesByValueAcrossKinds) {
  struct Case {
    const char* name;
    OptionalValue a, b;
    bool equal;
  };
  const double nan = std::nan("");
  // Numbers compare by exact value across integer and real. 9007199254740993 has no double of its
  // own and would round to 9007199254740992, so converting the integer to a double would wrongly
  // report the two as equal; the largest unsigned integer would round to 2^64 in the same way. NaN
  // counts as equal to NaN here, a boolean does not equal 1, and dictionaries match whatever the
  // order of their keys.
  const Case cases[] = {
      {"integer and the same real", PrefValue::integer(1), PrefValue::real(1.0), true},
      {"integer and a fraction", PrefValue::integer(1), PrefValue::real(1.5), false},
      {"integer beyond 2^53 and its rounded real", PrefValue::integer(9007199254740993), PrefValue::real(9007199254740992.0),
       false},
      {"integer 2^53 and its real", PrefValue::integer(9007199254740992), PrefValue::real(9007199254740992.0), true},
      {"largest unsigned and its real", PrefValue::unsignedInteger(UINT64_MAX), PrefValue::real(18446744073709551616.0),
       false},
      {"2^63 unsigned and its real", PrefValue::unsignedInteger(uint64_t{1} << 63), PrefValue::real(9223372036854775808.0),
       true},
      {"largest unsigned and -1", PrefValue::unsignedInteger(UINT64_MAX), PrefValue::integer(-1), false},
      {"integer and NaN", PrefValue::integer(0), PrefValue::real(nan), false},
      {"NaN read back", PrefValue::real(nan), PrefValue::real(nan), true},
      {"boolean and 1", PrefValue::boolean(true), PrefValue::integer(1), false},
      {"string and number", PrefValue("1"), PrefValue::integer(1), false},
      {"arrays in order", stringArray({"a", "b"}), stringArray({"b", "a"}), false},
      {"dictionaries entry by entry",
       dict({{"a", PrefValue::integer(1)}, {"b", PrefValue("x")}}),
       dict({{"b", PrefValue("x")}, {"a", PrefValue::real(1.0)}}), true},
      {"dictionary with one more entry", dict({{"a", PrefValue::integer(1)}}),
       dict({{"a", PrefValue::integer(1)}, {"b", PrefValue::integer(2)}}), false},
      {"dates", PrefValue::date(10.0), PrefValue::date(10.0), true},
      {"date and the same real", PrefValue::date(10.0), PrefValue::real(10.0), false},
      {"small unsigned and signed", PrefValue::unsignedInteger(5), PrefValue::integer(5), true},
      {"data", PrefValue::data({1, 2}), PrefValue::data({1, 3}), false},
      {"absent and absent", std::nullopt, std::nullopt, true},
      {"absent and a value", std::nullopt, PrefValue::boolean(false), false},
  };
  // Both directions are tried, since the two operands may take different paths when their types
  // differ.
  for (const Case& c : cases) {
    EXPECT_EQ(deepEqual(c.a, c.b), c.equal) << c.name;
    EXPECT_EQ(deepEqual(c.b, c.a), c.equal) << c.name;
  }
}

// Texts on both sides of the length that a string holds in place, with
// bytes that a C string would cut short, as values and as keys.
TEST(PrefValue, KeepsStringsWithEveryByteAsValueAndKey) {
  std::vector<std::string> texts;
  for (size_t length : {0, 1, 13, 14, 15, 16, 100}) {
    std::string text(length, 'x');
    // Every third byte is replaced: by a null byte where the index is also a multiple of 7, else
    // by 0xE2. A text of 13 gets the null at 0 and 0xE2 at 3, 6, 9 and 12.
    for (size_t i = 0; i < length; i += 3) text[i] = static_cast<char>(i % 7 == 0 ? '\0' : 0xE2);
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.size());
    PrefValue value(text);
    const PrefValue copied = value;
    // Overwriting the source must leave the copy's text as it was, whether the text lies inside
    // the value or in storage of its own.
    value = PrefValue::integer(1);
    ASSERT_TRUE(copied.isString());
    EXPECT_EQ(*copied.asString(), text);
    EXPECT_EQ(copied, PrefValue(std::string_view(text)));
    EXPECT_NE(copied, PrefValue(text + "!"));

    PrefDict d;
    d.set(text, copied);
    // The second key differs from the first only by one byte at the end, so a lookup that stopped
    // at a null byte would confuse the two.
    d.set(text + "!", PrefValue::integer(2));
    ASSERT_NE(d.find(text), nullptr);
    EXPECT_EQ(*d.find(text), copied);
    EXPECT_EQ(d.begin()->key, text);
    EXPECT_TRUE(d.erase(text));
    EXPECT_FALSE(d.contains(text));
  }
}

// Copies of a dictionary share its entries until one is changed: a change at
// any position, on either side of every size where the entries or the index
// are laid out anew, must tell the copies apart, at the top and inside other
// values, and the value put back must make them identical again.
TEST(IdenticalValues, TellsCopiesApartWhereverTheyDiffer) {
  constexpr size_t kThousand = 1024;
  struct Case {
    size_t size;
    std::vector<size_t> positions;
  };
  const Case cases[] = {
      {1, {0}},
      {8, {0, 7}},
      {9, {7, 8}},
      {13, {0, 12}},
      {kThousand, {kThousand - 2, kThousand - 1}},
      {kThousand + 1, {0, kThousand - 1, kThousand}},
      {2 * kThousand + 1, {kThousand, 2 * kThousand - 1, 2 * kThousand}},
      {32769, {0, 32767, 32768}},
  };
  const auto key = [](size_t i) { return "k" + std::to_string(i); };
  for (const Case& c : cases) {
    PrefDict original;
    for (size_t i = 0; i < c.size; ++i) original.set(key(i), PrefValue::integer(static_cast<int64_t>(i)));
    for (size_t p : c.positions) {
      const std::string where = std::to_string(c.size) + " entries, position " + std::to_string(p);
      // Only one entry differs, and its value is the only difference, so the comparison has to
      // reach exactly that position to notice it.
      PrefDict changed = original;
      changed.set(key(p), PrefValue::integer(-1));
      EXPECT_FALSE(identicalValues(changed, original)) << where;
      EXPECT_FALSE(identicalValues(original, changed)) << where;
      EXPECT_FALSE(identicalValues(PrefValue(PrefValue::Array{PrefValue(changed)}),
                                   PrefValue(PrefValue::Array{PrefValue(original)})))
          << where;
      // With the old number back, the dictionaries must be identical by content, even though the
      // change may have given them separate entries.
      changed.set(key(p), PrefValue::integer(static_cast<int64_t>(p)));
      EXPECT_TRUE(identicalValues(changed, original)) << where;

      PrefDict reordered = original;
      reordered.erase(key(p));
      reordered.set(key(p), PrefValue::integer(static_cast<int64_t>(p)));
      // Setting an erased key again puts it last, and identity includes the order. Of 8 entries,
      // position 7 ends up where it was and stays identical, while position 0 does not.
      EXPECT_EQ(identicalValues(reordered, original), p + 1 == c.size) << where << ", set again at the end";
    }
  }
}

TEST(IdenticalValues, ComparesTypesBitsAndElements) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Needs a length of at least 1. The strings differ in their last byte only, so a comparison that
  // leaves out the end would call them the same.
  const auto text = [](size_t length, char last) { return PrefValue(std::string(length - 1, 'x') + last); };
  // Builds 0, 1, 2 and so on with the given number last: a count of 3 and -1 give 0, 1, -1.
  const auto numbers = [](size_t count, int64_t last) {
    PrefValue::Array a;
    for (size_t i = 0; i + 1 < count; ++i) a.push_back(PrefValue::integer(static_cast<int64_t>(i)));
    a.push_back(PrefValue::integer(last));
    return PrefValue(a);
  };
  struct Case {
    std::string what;
    PrefValue a, b;
    bool identical;
  };
  // Stricter than deepEqual: 1 and 1.0 differ by type, and 0.0 and -0.0 by their bits, while a NaN
  // is identical to one with the same bits.
  std::vector<Case> cases = {
      {"1 and 1.0", PrefValue::integer(1), PrefValue::real(1.0), false},
      {"0.0 and -0.0", PrefValue::real(0.0), PrefValue::real(-0.0), false},
      {"NaN and NaN", PrefValue::real(nan), PrefValue::real(nan), true},
      {"-1 and the largest unsigned", PrefValue::integer(-1), PrefValue::unsignedInteger(UINT64_MAX), false},
      {"dates apart by the last bit", PrefValue::date(1.0), PrefValue::date(std::nextafter(1.0, 2.0)), false},
      {"date and real", PrefValue::date(1.0), PrefValue::real(1.0), false},
      {"data", PrefValue::data({1, 2}), PrefValue::data({1, 3}), false},
  };
  for (size_t length : {1, 13, 14, 15, 16}) {
    cases.push_back({"strings of " + std::to_string(length), text(length, 'a'), text(length, 'b'), false});
    cases.push_back({"same string of " + std::to_string(length), text(length, 'a'), text(length, 'a'), true});
  }
  for (size_t count : {1, 2, 3, 4, 5, 7, 10, 14, 15, 16, 1025}) {
    const PrefValue array = numbers(count, -1);
    PrefValue changed = array;
    // The array came from a copy, so this write must separate it from the original before changing
    // the last element.
    changed.asArray()->back() = PrefValue::integer(-2);
    cases.push_back({"arrays of " + std::to_string(count) + " changed last", array, changed, false});
    // The copy may still share its elements with the array, whereas the array built alike in the
    // next case has its own, so there the elements themselves must be compared.
    cases.push_back({"array of " + std::to_string(count) + " and its copy", array, PrefValue(array), true});
    cases.push_back({"arrays of " + std::to_string(count) + " built alike", array, numbers(count, -1), true});
  }
  for (const Case& c : cases) {
    // Identity must not depend on which value comes first, so each pair is also compared the other
    // way round.
    EXPECT_EQ(identicalValues(c.a, c.b), c.identical) << c.what;
    EXPECT_EQ(identicalValues(c.b, c.a), c.identical) << c.what;
  }
}

}  // namespace
}  // namespace kb
