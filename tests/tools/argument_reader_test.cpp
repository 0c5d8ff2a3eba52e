// The command-line reader the programs share: what stands as an option's value.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/argument_reader.h"

using tallerin::ArgumentReader;

namespace {

struct ValueCase {
  const char* name;
  std::vector<std::string> arguments;
  bool attachedValues;
  ArgumentReader::Values values;
  std::string option;                // what Next() gives first
  std::optional<std::string> value;  // what Value() gives then
  bool atEndAfter;
};

// Each row feeds one reader and checks only its first option, the value asked for right after it,
// and whether any words remain.
TEST(ArgumentReader, OptionAndItsValue) {
  const ValueCase cases[] = {
      {"next word",
       {"--port", "/dev/x"},
       false,
       ArgumentReader::Values::kAny,
       "--port",
       "/dev/x",
       true},
      {"missing at the end",
       {"--port"},
       false,
       ArgumentReader::Values::kAny,
       "--port",
       std::nullopt,
       true},
      {"an option taken as a value when any word may be one",
       {"--trace", "--once"},
       false,
       ArgumentReader::Values::kAny,
       "--trace",
       "--once",
       true},
      {"an option is not a value when values may not be options",
       {"--trace", "--once"},
       false,
       ArgumentReader::Values::kNotAnOption,
       "--trace",
       std::nullopt,
       false},
      {"a single dash word is a value",
       {"--ini", "-"},
       false,
       ArgumentReader::Values::kNotAnOption,
       "--ini",
       "-",
       true},
      {"attached value",
       {"--journal=/tmp/j", "rest"},
       true,
       ArgumentReader::Values::kAny,
       "--journal",
       "/tmp/j",
       false},
      {"attached empty value",
       {"--journal="},
       true,
       ArgumentReader::Values::kAny,
       "--journal",
       "",
       true},
      {"no attached values unless asked",
       {"--port=/dev/x"},
       false,
       ArgumentReader::Values::kAny,
       "--port=/dev/x",
       std::nullopt,
       true},
      {"only options carry attached values",
       {"a=b", "c"},
       true,
       ArgumentReader::Values::kAny,
       "a=b",
       "c",
       true},
  };
  // Every row has at least one argument, so the first assertion in the loop holds, and Next()
  // never runs on an empty reader.
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    ArgumentReader reader(c.arguments, c.attachedValues);
    ASSERT_FALSE(reader.AtEnd());
    EXPECT_EQ(reader.Next(), c.option);
    EXPECT_EQ(reader.Value(c.values), c.value);
    EXPECT_EQ(reader.AtEnd(), c.atEndAfter);
  }
}

// An attached value belongs only to the word it came with. After Value() takes "S1", the reader is
// already on "--fm-serial". That word has no attachment, so its value has to come from the
// following word, "F1".
TEST(ArgumentReader, AttachedValueIsTakenOnceAndForgottenByTheNextWord) {
  ArgumentReader reader({"--serial=S1", "--fm-serial", "F1"}, /*attachedValues=*/true);
  EXPECT_EQ(reader.Next(), "--serial");
  EXPECT_TRUE(reader.HasAttachedValue());
  EXPECT_EQ(reader.Value(ArgumentReader::Values::kAny), "S1");
  EXPECT_EQ(reader.Next(), "--fm-serial");
  EXPECT_FALSE(reader.HasAttachedValue());
  EXPECT_EQ(reader.Value(ArgumentReader::Values::kAny), "F1");
  EXPECT_TRUE(reader.AtEnd());
}

}  // namespace
