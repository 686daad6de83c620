/*
 * Checks how an AppError becomes the JSON object handed to a caller: CommandError::from takes over
 * the code, message and technical detail, and to_json with json::dump makes the text. Whole
 * strings are compared, so the order of the keys and the explicit null count too.
 */
#include <gtest/gtest.h>

#include "error.hpp"
#include "json/json.hpp"

namespace velora {
namespace {

TEST(AppError, ConvertsToCommandErrorJson) {
  struct Case {
    AppError error;
    std::string json;
  };
  // Only cancelled and busy have codes of their own; the last row also shows that quotes in the
  // detail are escaped.
  const Case cases[] = {
      {AppError::cancelled(),
       R"({"code":"cancelled","message":"Export cancelled.","technical":null})"},
      {AppError::busy(),
       R"({"code":"busy","message":"Another export is already running.","technical":null})"},
      {AppError::message("Could not read it."),
       R"({"code":"failed","message":"Could not read it.","technical":null})"},
      {AppError::with_technical("Could not read it.", "EACCES \"x\""),
       R"({"code":"failed","message":"Could not read it.","technical":"EACCES \"x\""})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::dump(CommandError::from(c.error).to_json()), c.json);
  }
}

TEST(AppError, TextFormIsTheUserMessageWithoutDetail) {
  auto error = AppError::with_technical("Could not read it.", "disk on fire");
  // The detail is reachable only through technical(), so printing the error does not reveal it.
  EXPECT_EQ(error.to_string(), "Could not read it.");
  EXPECT_EQ(error.technical(), std::optional<std::string>("disk on fire"));
  EXPECT_EQ(AppError::cancelled().to_string(), "Export cancelled.");
  EXPECT_EQ(AppError::busy().user_message(), "Another export is already running.");
  EXPECT_FALSE(AppError::message("x.").technical().has_value());
}

TEST(CommandError, DirectFailuresCarryCodeFailed) {
  auto error = CommandError::failed("No save path was chosen for the support zip.");
  EXPECT_EQ(
      json::dump(error.to_json()),
      R"({"code":"failed","message":"No save path was chosen for the support zip.","technical":null})");
}

}  // namespace
}  // namespace velora
