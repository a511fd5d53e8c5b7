/*
 * Checks how an HTTP status and response body from the cloud upload become a document id, a
 * success without id, or a French error sentence. The helper flattens the mapper's nested result
 * into one string, so a single table can hold the three kinds of outcome. The fixed sentences and
 * the two small sentence builders feed that table, and one loop runs it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mail/kelvo/kelvo_cloud_upload.hpp"

namespace zx::mail {
namespace {

struct Case {
  long status;
  std::string body;
  std::string expected;  // "id:{id}", "no id", or the error sentence
};

// The mapper returns an expected holding an optional. An id that is present but empty gives "id:",
// which stays distinct from "no id".
std::string outcome(long status, const std::string& body) {
  const auto answer = map_cloud_upload_status(status, body);
  if (!answer) return answer.error();
  return *answer ? "id:" + **answer : "no id";
}

TEST(KelvoCloudAnswers, EachStatusMapsToItsIdOrSentence) {
  const std::string expired =
      "Session Kelvo Cloud expiree ou invalide. Reconnectez votre compte Zerbanix Kelvo.";
  const std::string quota =
      "Quota mensuel Zerbanix Kelvo atteint. Passez sur un forfait superieur ou utilisez Kelvo Cabinet "
      "local.";
  const std::string consent =
      "Accord de traitement IA requis dans Zerbanix Kelvo avant l'envoi cloud. Activez-le dans vos reglages "
      "Kelvo.";
  const std::string denied = "Acces refuse par Zerbanix Kelvo Cloud (403).";
  // Milliseconds are rounded up to whole seconds: 1000 gives 1, 1001 gives 2. Adding 999 before
  // dividing would overflow on the largest 64-bit value, whose expected answer is
  // 18446744073709552. A fraction, negative number, string or missing value gives 30.
  const auto wait = [](std::uint64_t s) {
    return "Trop de requetes vers Kelvo Cloud. Reessayez dans " + std::to_string(s) + " secondes.";
  };
  const auto server = [](int status) {
    return "Erreur serveur Zerbanix Kelvo Cloud (HTTP " + std::to_string(status) +
           "). Reessayez ulterieurement.";
  };
  // For 200 and 201, a key that is present but not a string ends the search: a null document_id
  // hides the id beside it. In a 403, the code field matches in either case, while plain text
  // matches in lower case alone.
  const std::vector<Case> cases = {
      {200, R"({"document_id":"d-1"})", "id:d-1"},
      {201, R"({"id":"i-1"})", "id:i-1"},
      {200, R"({"document":{"id":"nested"}})", "id:nested"},
      {200, R"({"document_id":"","id":"x"})", "id:"},
      {200, R"({"document_id":null,"id":"x"})", "no id"},
      {200, R"({"document_id":7})", "no id"},
      {200, R"({"id":{"a":1},"document":{"id":"x"}})", "no id"},
      {200, R"({"document":{"id":5}})", "no id"},
      {200, R"({"other":"x"})", "no id"},
      {200, "pas du json", "no id"},
      {200, R"(["d-1"])", "no id"},
      {200, "", "no id"},
      {401, "", expired},
      {402, R"({"document_id":"d"})", quota},
      {403, R"({"code":"accord_ia"})", consent},
      {403, R"({"code":"ACCORD_IA"})", consent},
      {403, R"({"code":"Accord_Ia"})", consent},
      {403, "consent missing: accord_ia", consent},
      {403, R"({"detail":"accord_ia"})", consent},
      {403, "ACCORD_IA", denied},
      {403, R"({"code":7})", denied},
      {403, "", denied},
      {429, R"({"resetInMs":1500})", wait(2)},
      {429, R"({"resetInMs":1})", wait(1)},
      {429, R"({"resetInMs":1000})", wait(1)},
      {429, R"({"resetInMs":1001})", wait(2)},
      {429, R"({"resetInMs":0})", wait(0)},
      {429, R"({"resetInMs":18446744073709551615})", wait(18446744073709552)},
      {429, R"({"resetInMs":1500.0})", wait(30)},
      {429, R"({"resetInMs":-5})", wait(30)},
      {429, R"({"resetInMs":"1500"})", wait(30)},
      {429, "", wait(30)},
      {202, "", server(202)},
      {204, "", server(204)},
      {302, "", server(302)},
      {500, R"({"document_id":"d"})", server(500)},
      {404, "", server(404)},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.status, c.body), c.expected) << c.status << " " << c.body;
}

}  // namespace
}  // namespace zx::mail
