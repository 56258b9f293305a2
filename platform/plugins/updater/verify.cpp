/*
 * Accepts a download only if its minisign signature verifies and any version named in the signed
 * comment equals the announced one, so a release signed with its version cannot be offered under
 * another number.
 */
#include "platform/plugins/updater/verify.hpp"

#include "platform/core/text.hpp"

namespace platform::updater {

Result<std::optional<std::string>> signed_version(std::string_view comment) {
  std::optional<std::string> found;
  std::size_t i = 0;
  while (i < comment.size()) {
    while (i < comment.size() && (comment[i] == ' ' || comment[i] == '\t')) ++i;
    std::size_t end = i;
    while (end < comment.size() && comment[end] != ' ' && comment[end] != '\t') ++end;
    const std::string_view field = comment.substr(i, end - i);
    if (field.starts_with("version:")) {
      std::string value(field.substr(8));
      // Repeating the same value is accepted. An empty `version:` still counts as found, so
      // verify_release() goes on to reject it as unparsable.
      if (found && *found != value) return fail("The update's signature names more than one version");
      found = std::move(value);
    }
    i = end;
  }
  return found;
}

Result<void> verify_release(std::string_view data, std::string_view signature_text, const minisign::PublicKey& key,
                            const Version& announced) {
  auto sig = minisign::parse_signature(signature_text);
  if (!sig) return fail(sig.error());
  auto comment = minisign::verify(key, *sig, data);
  if (!comment) return fail(comment.error());
  // The comment comes from verify(), so a version is looked up only after the signature was
  // accepted.
  auto named = signed_version(*comment);
  if (!named) return fail(named.error());
  // A plain signature states no version: key and data decide alone. One
  // that states a version must state the announced one.
  if (!*named) return {};
  auto signed_for = parse_version(**named);
  // identical() counts build metadata: 1.0.2+a does not pass for 1.0.2+b, but `v1.0.2` matches
  // 1.0.2.
  if (!signed_for || !identical(*signed_for, announced)) {
    const std::string shown = text::to_valid_utf8(**named);
    return fail("The update was signed for version " + std::string(text::take_chars(shown, 64)) +
                " but the update endpoint announced version " + announced.to_string() +
                ". The endpoint response may have been tampered with to force installing a different release.");
  }
  return {};
}

}  // namespace platform::updater
