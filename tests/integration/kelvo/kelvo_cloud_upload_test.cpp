// The cloud upload against a loopback HTTPS server that stands for the service: its host name is the
// origin the client is built with, its certificate comes from a CA made for the test, and it records
// every request.
#include "mail/kelvo/kelvo_cloud_upload.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "mail/kelvo/kelvo_handoff.hpp"
#include "support/http_test_server.hpp"
#include "support/kelvo_handoff_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace zx::mail {
namespace {

using test::Reply;
using test::SeenRequest;

// Runs the cloud upload end to end and checks two sides of it: the result or error sentence the
// caller gets, and the requests the server recorded. A test scripts the replies with answer_with,
// uploads, then reads server_.seen() and takes the bodies apart with form_fields. The record grows
// over a whole test, so request counts include earlier uploads of that test. The host name has to
// be the same in the client's origin, the certificate and the connect_to entry, or the TLS check
// fails before a request arrives.
constexpr const char* kHost = "cloud.kelvo.test";
constexpr const char* kUploadPath = "/api/kelvo/upload";

struct FormField {
  std::string disposition;
  std::string content_type;  // empty when the part has none
  std::string data;
};

// The parts of a multipart/form-data body, in order.
std::vector<FormField> form_fields(const SeenRequest& request) {
  // The request must carry a boundary parameter, unquoted and last in the header: all that follows
  // "boundary=" (9 characters) is taken as its value. In the body each delimiter is that value
  // after two more dashes.
  const std::string type = request.header("content-type").value_or("");
  const std::string boundary = "--" + type.substr(type.find("boundary=") + 9);
  std::vector<FormField> fields;
  const std::string& body = request.body;
  for (std::size_t at = body.find(boundary); at != std::string::npos;) {
    // After the closing delimiter these two characters are its final dashes instead; no further
    // delimiter is found from there, which ends the loop.
    const std::size_t start = at + boundary.size() + 2;  // after the line break
    // The line break before a delimiter belongs to the delimiter, so searching for both together
    // keeps it out of the part's data.
    const std::size_t next = body.find("\r\n" + boundary, start);
    if (next == std::string::npos) break;
    const std::string part = body.substr(start, next - start);
    // The first blank line ends the part's headers; later ones belong to the data, as in the
    // message.txt part, whose text has a blank line of its own.
    const std::size_t head_end = part.find("\r\n\r\n");
    FormField field;
    field.data = part.substr(head_end + 4);
    std::smatch match;
    const std::string head = part.substr(0, head_end);
    if (std::regex_search(head, match, std::regex("Content-Disposition: ([^\r]*)")))
      field.disposition = match[1];
    if (std::regex_search(head, match, std::regex("Content-Type: ([^\r]*)"))) field.content_type = match[1];
    fields.push_back(std::move(field));
    // Skips the line break only, so that `at` stands on the delimiter's dashes again, as after the
    // first find.
    at = next + 2;
  }
  return fields;
}

class KelvoCloudUpload : public ::testing::Test {
 protected:
  KelvoCloudService service() const {
    KelvoCloudService service{{kHost, "tenants.kelvo.test"}, {}};
    service.overrides.ca_file = certs_.ca_file.string();
    service.overrides.connect_to = {std::string(kHost) + ":443:127.0.0.1:" + std::to_string(server_.port())};
    return service;
  }

  // Each upload answers the next reply of `replies` (the last one again when they run out).
  void answer_with(std::vector<Reply> replies) {
    // The count sits behind a shared_ptr because the lambda's own captures are const, and so that
    // copies of the handler go on counting together. Each call of answer_with starts a new count
    // at zero.
    server_.on(kUploadPath, [replies, n = std::make_shared<std::size_t>(0)](const SeenRequest&) {
      // With two replies, requests 1, 2 and 3 get replies 0, 1 and 1. The list must hold at least
      // one reply, since size() - 1 would wrap on an empty one.
      const std::size_t i = std::min((*n)++, replies.size() - 1);
      return replies[i];
    });
  }

  // Sends message_ as it stands at the call, so a test can change it first, as the size limit test
  // does with the body.
  std::expected<KelvoSendResultDto, std::string> upload(const std::vector<KelvoHandoffFile>& files,
                                                        std::string token = "jeton-secret") {
    return upload_to_kelvo_cloud(message_, files, core::SecretString(std::move(token)), service());
  }

  // Labels whatever body it gets as JSON, including empty and malformed ones, so the cases below
  // also cover bodies that do not parse.
  static Reply json(int status, std::string body) {
    return {status, {{"Content-Type", "application/json"}}, body};
  }

  // The declaration order matters: the certificates are written into dir_ and server_ keeps a
  // pointer to certs_, so each must be built before, and destroyed after, the one that uses it.
  test::TempDir dir_;
  test::TestCertificates certs_ = test::make_test_certificates({kHost}, {}, dir_.path());
  test::HttpTestServer server_{&certs_};
  MessageDetailDto message_ = test::invoice_message();
};

TEST_F(KelvoCloudUpload, EachFileIsOneMultipartPostWithTheBearerToken) {
  // The id comes under a different key in each reply, "document_id" then "id"; both are read, and
  // the second one ends up in the result.
  answer_with({json(201, R"({"document_id":"d-1"})"), json(200, R"({"id":"d-2"})")});
  // The slash in the first name must come out as an underscore in the form, and the blank type of
  // the second must become application/octet-stream.
  const auto result = upload({{"fac/ture.pdf", "application/pdf", "%PDF-1"}, {"notes.txt", "  ", "texte"}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->ok);
  EXPECT_EQ(result->kelvo_status, "classified");
  EXPECT_EQ(result->destination, "cloud");
  EXPECT_EQ(result->document_id, "d-2");
  EXPECT_EQ(result->message_fr, "2 document(s) classe(s) dans Zerbanix Kelvo Cloud.");

  const auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 2u);
  for (const SeenRequest& request : seen) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, kUploadPath);
    EXPECT_EQ(request.header("authorization"), "Bearer jeton-secret");
    EXPECT_EQ(request.header("user-agent"), "ZerbanixDesktop/2.0.1 (mail)");
    EXPECT_EQ(request.header("host"), kHost);
  }
  const auto first = form_fields(seen[0]);
  ASSERT_EQ(first.size(), 4u);
  EXPECT_EQ(first[0].disposition, R"(form-data; name="file"; filename="fac_ture.pdf")");
  EXPECT_EQ(first[0].content_type, "application/pdf");
  EXPECT_EQ(first[0].data, "%PDF-1");
  EXPECT_EQ(first[1].disposition, R"(form-data; name="source")");
  EXPECT_EQ(first[1].content_type, "");
  EXPECT_EQ(first[1].data, "zerbanix-mail-v2");
  EXPECT_EQ(first[2].disposition, R"(form-data; name="subject")");
  EXPECT_EQ(first[2].data, "Facture mars");
  EXPECT_EQ(first[3].disposition, R"(form-data; name="from_email")");
  EXPECT_EQ(first[3].data, "factures@regie.example");
  EXPECT_EQ(form_fields(seen[1])[0].content_type, "application/octet-stream");
}

TEST_F(KelvoCloudUpload, AMessageWithoutFilesSendsItsText) {
  answer_with({json(200, "{}")});
  const auto result = upload({});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->message_fr, "1 document(s) classe(s) dans Zerbanix Kelvo Cloud.");
  // The reply "{}" names no document, so the id is made on the client: the prefix, then a UUID
  // whose third group starts with 7, its version digit.
  EXPECT_TRUE(std::regex_match(
      *result->document_id,
      std::regex("kelvo-cloud-[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}")));
  const auto fields = form_fields(server_.seen().at(0));
  EXPECT_EQ(fields.at(0).disposition, R"(form-data; name="file"; filename="message.txt")");
  EXPECT_EQ(fields.at(0).content_type, "text/plain");
  EXPECT_EQ(fields.at(0).data, "De: Regie <factures@regie.example>\nObjet: Facture mars\n\nBonjour");
}

TEST_F(KelvoCloudUpload, TheServicesAnswersBecomeTheirSentences) {
  // The target is on the same host, so following it would reach this server and add a request to
  // the count checked at the end.
  Reply redirect{302, {{"Location", "https://cloud.kelvo.test/ailleurs"}}, ""};
  Reply huge = json(200, "");
  huge.stream_bytes = 2 * 1024 * 1024;  // beyond the cap: read as an empty body
  struct Case {
    Reply reply;
    std::string expected;  // the error sentence, or "ok" with the id's start
  };
  // The id is also found nested under "document", and a body in another charset is converted to
  // UTF-8 before it is read. The consent sentence needs the code in a JSON field, in either letter
  // case; the bare text gets the general 403 sentence. A wait of 1500 ms is told as 2 seconds, not
  // cut to 1. A 204 counts as an error although it is a 2xx status.
  const std::vector<Case> cases = {
      {json(201, R"({"document":{"id":"d-9"}})"), "ok d-9"},
      {huge, "ok kelvo-cloud-"},
      {{200, {{"Content-Type", "application/json; charset=iso-8859-1"}}, "{\"id\":\"caf\xe9\"}"},
       "ok caf\u00e9"},
      {json(401, ""), "Session Kelvo Cloud expiree ou invalide. Reconnectez votre compte Zerbanix Kelvo."},
      {json(402, ""),
       "Quota mensuel Zerbanix Kelvo atteint. Passez sur un forfait superieur ou utilisez Kelvo Cabinet "
       "local."},
      {json(403, R"({"code":"Accord_IA"})"),
       "Accord de traitement IA requis dans Zerbanix Kelvo avant l'envoi cloud. Activez-le dans vos reglages "
       "Kelvo."},
      {json(403, "ACCORD_IA"), "Acces refuse par Zerbanix Kelvo Cloud (403)."},
      {json(429, R"({"resetInMs":1500})"), "Trop de requetes vers Kelvo Cloud. Reessayez dans 2 secondes."},
      {json(204, ""), "Erreur serveur Zerbanix Kelvo Cloud (HTTP 204). Reessayez ulterieurement."},
      {redirect, "Erreur serveur Zerbanix Kelvo Cloud (HTTP 302). Reessayez ulterieurement."},
      {json(500, ""), "Erreur serveur Zerbanix Kelvo Cloud (HTTP 500). Reessayez ulterieurement."},
  };
  for (const Case& c : cases) {
    answer_with({c.reply});
    const auto result = upload({{"f.pdf", "application/pdf", "x"}});
    // Cuts the id to the length of the expected one, less the 3 characters of "ok ". For "ok
    // kelvo-cloud-" (15) that leaves 12, so the random rest of a made-up id is not compared.
    const std::string outcome =
        result ? "ok " + result->document_id->substr(0, c.expected.size() - 3) : result.error();
    EXPECT_EQ(outcome, c.expected) << c.reply.status;
  }
  // One request for each case also shows that no failed answer, 429 and 500 included, was tried
  // again.
  EXPECT_EQ(server_.seen().size(), cases.size());  // the redirect was not followed
}

TEST_F(KelvoCloudUpload, TheLastIdGivenWins) {
  answer_with({json(200, R"({"id":"a"})"), json(200, "{}"), json(200, R"({"id":"c"})")});
  const std::vector<KelvoHandoffFile> three = {{"1", "", "1"}, {"2", "", "2"}, {"3", "", "3"}};
  EXPECT_EQ(upload(three)->document_id, "c");
  // A reply without an id leaves the one before it in place: here "b" survives the final "{}",
  // while above "c" replaced "a" across the gap.
  answer_with({json(200, R"({"id":"a"})"), json(200, R"({"id":"b"})"), json(200, "{}")});
  EXPECT_EQ(upload(three)->document_id, "b");
}

TEST_F(KelvoCloudUpload, AFailureStopsTheUploadAfterTheFilesBeforeIt) {
  // The third reply must stay unused: the 401 ends the upload at the second file, and the first
  // remains at the service.
  answer_with({json(200, R"({"id":"a"})"), json(401, ""), json(200, "{}")});
  const auto result = upload({{"1", "", "1"}, {"2", "", "2"}, {"3", "", "3"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Session Kelvo Cloud expiree ou invalide. Reconnectez votre compte Zerbanix Kelvo.");
  EXPECT_EQ(server_.seen().size(), 2u);
}

TEST_F(KelvoCloudUpload, TheSizeLimitIsCheckedBeforeAnythingIsSent) {
  answer_with({json(200, "{}")});
  // A file of exactly the limit is accepted; one byte more is refused.
  const std::string limit(kKelvoCloudMaxFileBytes, 'x');
  ASSERT_TRUE(upload({{"juste.bin", "", limit}}));
  EXPECT_EQ(form_fields(server_.seen().at(0)).at(0).data.size(), kKelvoCloudMaxFileBytes);

  // The small file comes first on purpose: sizes are checked for the whole list up front, so not
  // even a.pdf goes out. The error quotes the name as given, slash included, not the form's
  // underscore version.
  const auto too_large = upload({{"a.pdf", "", "a"}, {"gros/fichier.bin", "", limit + "x"}});
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), "Le fichier « gros/fichier.bin » depasse la limite Kelvo Cloud de 10 Mo.");
  // The body alone is within the limit; the "De:" and "Objet:" lines put before it take
  // message.txt over.
  message_.body_text = limit;
  EXPECT_EQ(upload({}).error(), "Le fichier « message.txt » depasse la limite Kelvo Cloud de 10 Mo.");
  EXPECT_EQ(server_.seen().size(), 1u);
}

TEST_F(KelvoCloudUpload, HeaderValuesAreCheckedBeforeTheyAreWritten) {
  answer_with({json(200, R"({"id":"a"})"), json(401, "")});
  // Unlike sizes, types are checked as each file's turn comes: a.pdf is already sent and uses up
  // the 200 when b.pdf is refused. The carriage return follows the 10 characters of "text/plain",
  // hence position 10.
  const auto bad_type = upload({{"a.pdf", "", "a"}, {"b.pdf", "text/plain\r\nX-Injected: 1", "b"}});
  ASSERT_FALSE(bad_type);
  EXPECT_EQ(bad_type.error(),
            "Type MIME piece jointe invalide : invalid MIME type: unexpected character at position 10");
  // Only a blank type falls back to the default; a leading space before a real one is refused, not
  // trimmed.
  EXPECT_EQ(upload({{"a.pdf", " text/plain", "a"}}).error(),
            "Type MIME piece jointe invalide : invalid MIME type: invalid type at position 0");
  EXPECT_EQ(server_.seen().size(), 1u);

  // The explicit length keeps the zero byte and what follows it; without it the string would end
  // at "jet".
  for (const std::string& token : {std::string("jeton\r\nX-Injected: 1"), std::string("jet\0on", 6)}) {
    EXPECT_EQ(upload({{"a.pdf", "", "a"}}, token).error(),
              "Connexion a Kelvo Cloud echouee : invalid header value");
  }
  EXPECT_EQ(server_.seen().size(), 1u);
  // A token of spaces is not an empty one: the request goes out and takes the scripted 401,
  // whereas the empty token of the next test is stopped before sending.
  EXPECT_EQ(upload({{"a.pdf", "", "a"}}, "   ").error(),
            "Session Kelvo Cloud expiree ou invalide. Reconnectez votre compte Zerbanix Kelvo.");
  EXPECT_EQ(server_.seen().back().header("authorization"), "Bearer");  // the recorder trims what was sent
}

TEST_F(KelvoCloudUpload, NothingIsSentWithoutTokenOrWithoutService) {
  answer_with({json(200, "{}")});
  EXPECT_EQ(upload({}, "").error(),
            "Aucun jeton Kelvo Cloud configure. Activez Kelvo Cabinet local ou connectez Kelvo Cloud.");
  // A default-built service names no host, so the client cannot be constructed and the error says
  // so, even with a token at hand.
  EXPECT_EQ(
      upload_to_kelvo_cloud(message_, {}, core::SecretString("jeton"), KelvoCloudService{}).error(),
      "Client HTTP Kelvo indisponible : construction du client HTTP echouee : aucun service Kelvo Cloud "
      "dans cette version");
  EXPECT_TRUE(server_.seen().empty());
}

TEST_F(KelvoCloudUpload, AServerTheSystemDoesNotTrustIsNeverSentTheFile) {
  answer_with({json(200, "{}")});
  // The second certificate set is for the same host name, so only the issuer differs and the
  // refusal can only come from the CA check. Its own folder keeps it apart from the files the
  // server uses.
  const auto other = test::make_test_certificates({kHost}, {}, dir_ / "other");
  KelvoCloudService untrusted = service();
  untrusted.overrides.ca_file = other.ca_file.string();
  const auto result = upload_to_kelvo_cloud(message_, {}, core::SecretString("jeton"), untrusted);
  ASSERT_FALSE(result);
  // Only the start is compared, as the rest is the detail of the failed connection.
  EXPECT_TRUE(result.error().starts_with("Connexion a Kelvo Cloud echouee : ")) << result.error();
  EXPECT_TRUE(server_.seen().empty());
}

// The whole hand-off: the message's attachment reaches the service and the message is marked.
class KelvoCloudHandoff : public test::KelvoHandoffFixture {
 protected:
  // Same order rule as in the fixture above: folder, certificates, then the server that points to
  // them.
  test::TempDir certs_dir_;
  test::TestCertificates certs_ = test::make_test_certificates({kHost}, {}, certs_dir_.path());
  test::HttpTestServer server_{&certs_};
};

TEST_F(KelvoCloudHandoff, AnAttachmentLandsAtTheServiceAndTheMessageIsClassified) {
  server_.on(kUploadPath, Reply{201, {{"Content-Type", "application/json"}}, R"({"document_id":"doc-42"})"});
  add_attachment("a1", "facture.pdf", "%PDF-1");
  // The spaces around the token are there to be removed: the header checked below is "Bearer
  // jeton".
  ASSERT_TRUE(set_kelvo_config(*state_, std::nullopt, std::string("  jeton  ")));
  KelvoCloudService service{{kHost, ""}, {}};
  service.overrides.ca_file = certs_.ca_file.string();
  service.overrides.connect_to = {std::string(kHost) + ":443:127.0.0.1:" + std::to_string(server_.port())};

  const auto result = send_to_kelvo(*state_, {"m1", std::nullopt, std::string("cloud")}, service);
  ASSERT_TRUE(result) << result.error().message_fr;
  EXPECT_EQ(result->document_id, "doc-42");
  // The stored state must agree with the returned result: the message's status, then the id the
  // service gave.
  EXPECT_EQ(status_of("m1"), "classified|doc-42");
  const auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("authorization"), "Bearer jeton");
  EXPECT_EQ(form_fields(seen[0]).at(0).data, "%PDF-1");
}

}  // namespace
}  // namespace zx::mail
