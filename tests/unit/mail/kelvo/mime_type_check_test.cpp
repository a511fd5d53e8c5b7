/*
 * Pins down what check_mime_type takes as a media type: type/subtype, optionally followed by
 * name=value parameters. One test runs a list that must pass and a list that must fail, printing
 * the text at fault, then checks one error message word for word. The fifth accepted entry keeps a
 * semicolon and an escaped quote inside a quoted value, where neither ends the parameter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/kelvo/kelvo_cloud_upload.hpp"

namespace zx::mail {
namespace {

TEST(MimeTypeCheck, AcceptsMediaTypesWithParametersAndRefusesTheRest) {
  const std::vector<std::string> accepted = {"application/pdf",
                                             "text/plain; charset=utf-8",
                                             "text/plain;charset=\"utf-8\"",
                                             "application/vnd.ms-excel",
                                             "multipart/x-mixed; a=b ; c=\"d;e\\\"f\"",
                                             "image/svg+xml"};
  for (const std::string& text : accepted) EXPECT_TRUE(check_mime_type(text)) << text;

  // The NUL entry passes its length, 11, because a plain literal would stop at the NUL and leave
  // "text/pl", a well-formed type.
  const std::vector<std::string> refused = {"",
                                            "pdf",
                                            "application/",
                                            "/pdf",
                                            " application/pdf",
                                            "application/pdf ",
                                            "application /pdf",
                                            "text/plain\r\nX-Injected: 1",
                                            std::string("text/pl\0ain", 11),
                                            "text/plain; charset",
                                            "text/plain; charset=",
                                            "text/plain; charset=\"open",
                                            "text/plain; charset=\"a\nb\"",
                                            "text/plain;; a=b",
                                            "text/pl\u00e4in"};
  for (const std::string& text : refused) EXPECT_FALSE(check_mime_type(text)) << text;
  // Positions count from zero: "application/" fills 0 to 11, so the missing subtype is reported at
  // 12, just past the end.
  EXPECT_EQ(check_mime_type("application/").error(), "invalid MIME type: invalid subtype at position 12");
}

}  // namespace
}  // namespace zx::mail
