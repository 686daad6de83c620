/*
 * Pins down how export requests are checked and how requests and results cross the JSON boundary.
 * Request texts go through the strict parser and then from_json; the resulting fields, or the
 * exact error text, are compared. In the other direction, to_json is compared by single keys or as
 * a whole dumped string, so key order, number format and explicit nulls are part of what is fixed.
 * Reading and checking are separate steps: from_json reports shape and type errors as DecodeError,
 * while validate reports bad values as AppError. The tests share no state.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "error.hpp"
#include "json/json.hpp"
#include "media/options.hpp"

namespace velora::media {
namespace {

using json::Json;

// A request that passes validate unless the test hands in a bad speed or input.
ProcessRequest request_with(double speed, std::string input = "/v/clip.mp4") {
  ProcessRequest r;
  r.input_path = std::move(input);
  r.speed = speed;
  return r;
}

// Gives the text validate fails with, or an empty string for a valid request. Every refusal is
// also checked to be of the failed kind and to carry no technical detail. Exceptions of other
// types pass through and fail the test.
std::string validation_message(const ProcessRequest& r) {
  try {
    r.validate();
  } catch (const AppError& e) {
    EXPECT_FALSE(e.technical().has_value());
    EXPECT_TRUE(e.is_failed());
    return e.user_message();
  }
  return "";
}

TEST(ProcessRequestValidation, ChecksSpeedThenInput) {
  const std::string range = "Speed must be between 0.1x and 100x.";
  struct Case {
    double speed;
    std::string input;
    std::string message;  // empty: valid
  };
  // Both ends of the range are accepted, and values just outside are refused: 0.1 passes, 0.0999
  // does not. NaN compares false with everything, so a plain "below or above" test would let it
  // through; it and infinity get a message of their own. Blanks around a real name, as in " x ",
  // do not make the input empty.
  const Case cases[] = {
      {0.1, "/v/a.mp4", ""},
      {100.0, "/v/a.mp4", ""},
      // Beyond the range once offered (0.25x to 4x).
      {0.125, "/v/a.mp4", ""},
      {30.0, "/v/a.mp4", ""},
      {1.0, " x ", ""},
      {0.0999, "/v/a.mp4", range},
      {100.0001, "/v/a.mp4", range},
      {0.0, "/v/a.mp4", range},
      {-1, "/v/a.mp4", range},
      {std::nan(""), "/v/a.mp4", "Speed must be a valid number."},
      {std::numeric_limits<double>::infinity(), "/v/a.mp4", "Speed must be a valid number."},
      {2.0, "", "No input video was provided."},
      {2.0, "  \t\n", "No input video was provided."},
      // U+00A0 and U+3000 are white space too.
      {2.0, "\u00a0\u3000", "No input video was provided."},
      // The speed is checked first.
      {101.0, "   ", range},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validation_message(request_with(c.speed, c.input)), c.message)
        << "speed " << c.speed << " input '" << c.input << "'";
  }
}

TEST(ProcessRequestJson, ReadsFieldsAndKeepsPathAsGiven) {
  // The unknown key "extra" is ignored, and the whole number 2 is accepted for a speed held as a
  // double.
  auto r = ProcessRequest::from_json(json::parse_strict(
      R"({"inputPath":" /v/a.mp4","speed":2,"preservePitch":false,"outputDir":"","jobIndex":3,)"
      R"("jobTotal":5,"extra":[1]})"));
  EXPECT_EQ(r.input_path, " /v/a.mp4");
  EXPECT_EQ(r.speed, 2.0);
  EXPECT_FALSE(r.preserve_pitch);
  // An empty folder text is kept as a value, distinct from no folder at all.
  EXPECT_EQ(r.output_dir, std::optional<std::string>(""));
  EXPECT_EQ(r.job_index, std::optional<std::uint32_t>(3));
  EXPECT_EQ(r.job_total, std::optional<std::uint32_t>(5));

  // A key left out and a key set to null must read the same. When written back, both forms give
  // every key, with null for the absent ones and "audio" worked out from preservePitch.
  for (const char* text : {R"({"inputPath":"a.mp4","speed":1.5,"preservePitch":true})",
                           R"({"inputPath":"a.mp4","speed":1.5,"preservePitch":true,)"
                           R"("outputDir":null,"jobIndex":null,"jobTotal":null})"}) {
    auto absent = ProcessRequest::from_json(json::parse_strict(text));
    EXPECT_EQ(absent.output_dir, std::nullopt);
    EXPECT_EQ(absent.job_index, std::nullopt);
    EXPECT_EQ(absent.job_total, std::nullopt);
    EXPECT_EQ(
        json::dump(absent.to_json()),
        R"({"inputPath":"a.mp4","speed":1.5,"preservePitch":true,"audio":"keep-pitch",)"
        R"("smoothMotion":false,"lossless":false,"outputDir":null,"jobIndex":null,"jobTotal":null})");
  }
}

// Either field may be given alone, and the other is then derived: "remove" alone reads as
// preserve_pitch false. When both are given, audio decides what happens, yet preserve_pitch keeps
// the value that was sent, even if the two disagree. A null audio counts as not given.
TEST(ProcessRequestJson, AudioWinsOverPreservePitchAndBothAreKeptAsAsked) {
  struct Case {
    std::string fields;
    AudioChoice audio;
    bool preserve_pitch;
  };
  const Case cases[] = {
      {R"("preservePitch":true)", AudioChoice::KeepPitch, true},
      {R"("preservePitch":false)", AudioChoice::FollowSpeed, false},
      {R"("audio":"keep-pitch")", AudioChoice::KeepPitch, true},
      {R"("audio":"follow-speed")", AudioChoice::FollowSpeed, false},
      {R"("audio":"remove")", AudioChoice::Remove, false},
      {R"("audio":"follow-speed","preservePitch":true)", AudioChoice::FollowSpeed, true},
      {R"("audio":"keep-pitch","preservePitch":false)", AudioChoice::KeepPitch, false},
      {R"("audio":"remove","preservePitch":true)", AudioChoice::Remove, true},
      {R"("audio":null,"preservePitch":false)", AudioChoice::FollowSpeed, false},
  };
  // Each case is checked twice, once on the fields read and once on the JSON written back, so a
  // reply shows the caller both values.
  for (const auto& c : cases) {
    const auto r = ProcessRequest::from_json(
        json::parse_strict(R"({"inputPath":"a.mp4","speed":10,)" + c.fields + "}"));
    EXPECT_EQ(r.audio_choice(), c.audio) << c.fields;
    EXPECT_EQ(r.preserve_pitch, c.preserve_pitch) << c.fields;
    const Json echoed = r.to_json();
    EXPECT_EQ(echoed["audio"], std::string(audio_choice_name(c.audio))) << c.fields;
    EXPECT_EQ(echoed["preservePitch"], c.preserve_pitch) << c.fields;
  }
  // Built in code with the older field only, the request still says what it does.
  ProcessRequest coded = request_with(2);
  coded.preserve_pitch = false;
  EXPECT_EQ(coded.audio_choice(), AudioChoice::FollowSpeed);
}

TEST(ProcessRequestJson, SmoothMotionIsOffUnlessAsked) {
  // The extra text is appended after the last field, so it brings its own leading comma; an empty
  // one still leaves a valid object.
  const auto read = [](const std::string& extra) {
    return ProcessRequest::from_json(
        json::parse_strict(R"({"inputPath":"a.mp4","speed":0.5,"audio":"remove")" + extra + "}"));
  };
  EXPECT_FALSE(read("").smooth_motion);
  EXPECT_FALSE(read(R"(,"smoothMotion":null)").smooth_motion);
  EXPECT_FALSE(read(R"(,"smoothMotion":false)").smooth_motion);
  EXPECT_TRUE(read(R"(,"smoothMotion":true)").smooth_motion);
  EXPECT_EQ(read(R"(,"smoothMotion":true)").to_json()["smoothMotion"], true);
}

TEST(ProcessRequestJson, LosslessIsOffUnlessAskedAndItsOutcomeIsReported) {
  const auto read = [](const std::string& extra) {
    return ProcessRequest::from_json(json::parse_strict(
        R"({"inputPath":"a.mp4","speed":1.5,"audio":"keep-pitch")" + extra + "}"));
  };
  EXPECT_FALSE(read("").lossless);
  EXPECT_FALSE(read(R"(,"lossless":null)").lossless);
  EXPECT_TRUE(read(R"(,"lossless":true)").lossless);
  EXPECT_EQ(read(R"(,"lossless":true)").to_json()["lossless"], true);
  // Null means off, but a value of another type is an error and is not converted to true.
  try {
    read(R"(,"lossless":"yes")");
    ADD_FAILURE() << "accepted a text";
  } catch (const json::DecodeError& e) {
    EXPECT_EQ(std::string(e.what()), "invalid type: string \"yes\", expected a boolean");
  }

  // The four values are the output path, speed, preserve_pitch and duration. A refused lossless
  // export leaves lossless_applied at its default of false and gives the reason.
  ProcessResult refused{"/v/a-1.5x.avi", 1.5, true, 2.0};
  refused.lossless_reason = "AVI files have no timestamps to scale.";
  const Json refused_json = refused.to_json();
  EXPECT_EQ(refused_json["losslessApplied"], false);
  EXPECT_EQ(refused_json["losslessReason"], "AVI files have no timestamps to scale.");
  // When lossless was applied there is nothing to explain, so the reason is written as null.
  ProcessResult copied{"/v/a-1.5x.mp4", 1.5, true, 2.0};
  copied.lossless_applied = true;
  EXPECT_EQ(copied.to_json()["losslessApplied"], true);
  EXPECT_TRUE(copied.to_json()["losslessReason"].is_null());
}

TEST(ProcessRequestJson, RefusesMissingAndMistypedFields) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The messages are compared in full, so rewording one breaks this table. The older preservePitch
  // is required only when audio is absent, but its type is checked even when audio decides. For
  // jobIndex, -1 and 4294967296 lie just outside what 32 unsigned bits hold, the largest value
  // being 4294967295; both must be refused and not wrapped around.
  const Case cases[] = {
      {R"({"speed":2,"preservePitch":true})", "missing field `inputPath`"},
      {R"({"inputPath":"a.mp4","preservePitch":true})", "missing field `speed`"},
      {R"({"inputPath":"a.mp4","speed":2})", "missing field `preservePitch`"},
      {R"({"inputPath":"a.mp4","speed":2,"preservePitch":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"inputPath":"a.mp4","speed":2,"audio":"mute"})",
       "unknown variant `mute`, expected one of `keep-pitch`, `follow-speed`, `remove`"},
      {R"({"inputPath":"a.mp4","speed":2,"audio":true,"preservePitch":true})",
       "invalid type: boolean `true`, expected a string"},
      {R"({"inputPath":"a.mp4","speed":2,"audio":"remove","preservePitch":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"inputPath":"a.mp4","speed":2,"audio":"remove","smoothMotion":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"inputPath":"a.mp4","speed":2,"preservePitch":true,"jobIndex":-1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"inputPath":"a.mp4","speed":2,"preservePitch":true,"jobIndex":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& c : cases) {
    try {
      ProcessRequest::from_json(json::parse_strict(c.text));
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const json::DecodeError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.text;
    }
  }
  // The strict parser itself refuses a repeated key, before any request is read, so neither value
  // silently wins.
  EXPECT_THROW(json::parse_strict(R"({"inputPath":"a","inputPath":"b"})"), json::DecodeError);
  // The jobs must be a list; an empty object is not taken for an empty list.
  EXPECT_THROW(BatchProcessRequest::from_json(json::parse_strict(R"({"jobs":{}})")),
               json::DecodeError);
}

TEST(ProcessResultJson, WritesKeysInOrderWithNullsForUnknowns) {
  // Only the first four values are given, so the rest of the expected text shows the defaults.
  // Whole doubles keep their fraction, as in 2.0.
  ProcessResult result{"/v/a-2x.mp4", 2.0, true, 5.0};
  EXPECT_EQ(json::dump(result.to_json()),
            R"({"outputPath":"/v/a-2x.mp4","speed":2.0,"preservePitch":true,"durationSecs":5.0,)"
            R"("audio":"keep-pitch","smoothMotion":false,"framePlan":null,"losslessApplied":false,)"
            R"("losslessReason":null})");
  ProcessResult asked{"/v/a-10x.mp4",
                      10.0,
                      true,
                      0.5,
                      AudioChoice::Remove,
                      true,
                      "30 fps \u2192 30 fps: 8 frames blended into each"};
  EXPECT_EQ(json::dump(asked.to_json()),
            R"({"outputPath":"/v/a-10x.mp4","speed":10.0,"preservePitch":true,"durationSecs":0.5,)"
            R"("audio":"remove","smoothMotion":true,)"
            "\"framePlan\":\"30 fps \u2192 30 fps: 8 frames blended into each\","
            R"("losslessApplied":false,"losslessReason":null})");
  result.duration_secs = std::nullopt;
  EXPECT_TRUE(result.to_json()["durationSecs"].is_null());
  // JSON has no way to write infinity, so such a duration is reported as unknown, just like a
  // missing one.
  result.duration_secs = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(result.to_json()["durationSecs"].is_null());

  // An item carries either a result or an error, and the other key is still written, as null.
  auto ok = BatchItemResult::success(
      "/v/a.mp4", ProcessResult{"/v/a-2x.mp4", 2.0, false, 1.5, AudioChoice::FollowSpeed});
  EXPECT_EQ(
      json::dump(ok.to_json()),
      R"({"inputPath":"/v/a.mp4","ok":true,"result":{"outputPath":"/v/a-2x.mp4",)"
      R"("speed":2.0,"preservePitch":false,"durationSecs":1.5,"audio":"follow-speed",)"
      R"("smoothMotion":false,"framePlan":null,"losslessApplied":false,"losslessReason":null},)"
      R"("error":null})");
  // The first argument goes out as inputPath just as it is, here a job name in place of a file
  // path.
  auto failed = BatchItemResult::failure("job-2", CommandError::from(AppError::cancelled()));
  EXPECT_EQ(json::dump(failed.to_json()),
            R"({"inputPath":"job-2","ok":false,"result":null,"error":{"code":"cancelled",)"
            R"("message":"Export cancelled.","technical":null}})");
}

}  // namespace
}  // namespace velora::media
