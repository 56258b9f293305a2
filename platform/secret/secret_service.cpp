/*
 * Reads, replaces and deletes single secrets held by the session bus's Secret Service, addressing
 * items and collections by D-Bus object path. Each public operation sets up an OperationContext,
 * opens a Connection and lets find_one turn the entry into no path, one unlocked path or an error;
 * only then does it act on that path. The context must be declared before the connection, because
 * destruction runs in reverse and the proxy has to be gone before the context is drained. Failures
 * travel as text inside Result. An item reported gone after find_one counts as absent, not as an
 * error.
 */
#include "platform/secret/secret_service.hpp"

// The path-based calls let us see locked matches, which a plain lookup hides.
#define SECRET_WITH_UNSTABLE 1
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/core/glib.hpp"
#include "platform/core/text.hpp"

namespace platform::secret {
namespace {

// Items and collections both have a Locked property, so callers of unlock and lock_state pass one
// of these two names to say which interface it is read from.
constexpr const char* kCollectionIface = "org.freedesktop.Secret.Collection";
constexpr const char* kItemIface = "org.freedesktop.Secret.Item";
constexpr const char* kPropsIface = "org.freedesktop.DBus.Properties";
constexpr const char* kContentType = "text/plain";

constexpr const char* kNoProvider = "Platform secure storage failure: No DBus session or Secret Service provider found";
constexpr const char* kLocked = "Couldn't access platform secure storage: Secret Service: object locked";
// Used when a call went through but gave nothing usable: a reply of an unexpected type, the path
// "/" where an object was needed, or an object that has gone.
constexpr const char* kNoResult = "Couldn't access platform secure storage: Secret Service: no result found";
constexpr const char* kDismissed =
    "Couldn't access platform secure storage: Secret Service: unlock prompt was dismissed";
constexpr const char* kNotUtf8 = "Data is not UTF-8 encoded";

template <class T>
using GObjectPtr = glib::Object<T>;
using GCharPtr = glib::Text;
using StrvPtr = glib::Strv;
using VariantPtr = glib::Variant;
using HashPtr = glib::HashTable;
using ValuePtr = std::unique_ptr<SecretValue, glib::Deleter<secret_value_unref>>;
using Error = glib::Error;

// Compares the D-Bus error name sent by the peer, which works even when no GError domain is
// registered for it. The name comes back as a new string, so it needs an owner.
bool is_remote(const GError* e, const char* name) {
  if (!g_dbus_error_is_remote_error(e)) return false;
  GCharPtr remote(g_dbus_error_get_remote_error(e));
  return remote && std::strcmp(remote.get(), name) == 0;
}

// One text for each way a call can fail.
std::string describe(const GError* e) {
  // The codes listed here all mean that nobody could answer: the name has no owner, the bus is
  // gone, or the service could not be started. Other bus errors fall through to the general text
  // at the end.
  if (e->domain == G_DBUS_ERROR) {
    switch (e->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
      case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return kNoProvider;
      default:
        break;
    }
  }
  // The bus connection went away under us.
  if (e->domain == G_IO_ERROR && e->code == G_IO_ERROR_CLOSED) return kNoProvider;
  // A locked object is reported either with libsecret's own code or by the bare D-Bus error name,
  // so both forms are tested.
  if ((e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED) ||
      is_remote(e, "org.freedesktop.Secret.Error.IsLocked")) {
    return kLocked;
  }
  std::string message = e->message ? e->message : "";
  // GDBus puts the remote error name in front of the message, and stripping it edits the error in
  // place, so this works on a copy and leaves the caller's error whole.
  // "GDBus.Error:org.example.Failed: no space" becomes "no space".
  if (g_dbus_error_is_remote_error(e)) {
    std::unique_ptr<GError, glib::Deleter<g_error_free>> copy(g_error_copy(e));
    g_dbus_error_strip_remote_error(copy.get());
    message = copy->message ? copy->message : "";
  }
  return "Platform secure storage failure: DBus error: " + message;
}

// An object removed meanwhile: gnome-keyring answers calls on it with
// UnknownMethod or UnknownInterface, libsecret with NoSuchObject; D-Bus has
// UnknownObject for it.
bool is_no_such_object(const GError* e) {
  // The error is read without a null check, so callers must know that one is set before they ask.
  if (e->domain == G_DBUS_ERROR) {
    switch (e->code) {
      case G_DBUS_ERROR_UNKNOWN_OBJECT:
      case G_DBUS_ERROR_UNKNOWN_INTERFACE:
      case G_DBUS_ERROR_UNKNOWN_METHOD:
        return true;
      default:
        break;
    }
  }
  return (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_NO_SUCH_OBJECT) ||
         is_remote(e, "org.freedesktop.Secret.Error.NoSuchObject");
}

// Gives the operation its own main context, so that nothing the proxies
// subscribe to is ever dispatched on the application's main loop, and so
// that nothing of one operation outlives it.
class OperationContext {
 public:
  // GDBus delivers signals to the context that was the thread default when the subscription was
  // made, so the push must come before any proxy exists. Push and pop have to happen on the same
  // thread.
  OperationContext() : ctx_(g_main_context_new()) { g_main_context_push_thread_default(ctx_); }
  // A copy would pop and unref the same context a second time.
  OperationContext(const OperationContext&) = delete;
  OperationContext& operator=(const OperationContext&) = delete;
  // The iteration does not block, so the loop ends as soon as no source is ready instead of
  // waiting for new ones.
  ~OperationContext() {
    // The proxies are gone by now, but GDBus hands the release of their
    // signal subscriptions to this context as idle callbacks: run them, or
    // every operation leaks its closures with the context.
    while (g_main_context_iteration(ctx_, FALSE)) {
    }
    g_main_context_pop_thread_default(ctx_);
    g_main_context_unref(ctx_);
  }

 private:
  GMainContext* ctx_;
};

// One search hit. The locked flag is the state at the time of the search and may have changed by
// the time it is used.
struct Match {
  std::string path;
  bool locked;
};

// Gone is an answer, not a failure: a call that could not be made is reported on the error side of
// the Result instead.
enum class LockState { Unlocked, Locked, Gone };

// Owns one service proxy. The constructor is private and open() hands it only a proxy that is not
// null, so service() is usable until the object is moved from.
class Connection {
 public:
  static Result<Connection> open() {
    Error err;
    // libsecret would report a missing bus as a generic I/O failure; ask
    // for it first so that case has its own text.
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, err.out()));
    // g_bus_get_sync returns a connection shared by the whole process, which can exist and yet be
    // closed already, so both cases are tested.
    if (!bus || g_dbus_connection_is_closed(bus.get())) return fail(kNoProvider);
    // A proxy of our own, not libsecret's shared one: it carries its own
    // encrypted session, which libsecret closes when the proxy goes.
    GObjectPtr<SecretService> service(
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, err.out()));
    if (!service) return fail(err ? describe(err.get()) : std::string(kNoProvider));
    return Connection(std::move(service));
  }

  SecretService* service() const { return service_.get(); }

  // Only the target "default" gets a second, wider search, which reaches items that carry no
  // target attribute. For a target such as "work" an empty first search is final.
  Result<std::vector<Match>> search(const Entry& entry) const {
    auto found = search_by(entry, true);
    if (!found) return found;
    if (found->empty() && entry.target == "default") return search_by(entry, false);
    return found;
  }

  // Unlocks an item or collection; the user may be asked and we wait.
  Result<void> unlock(const std::string& path, const char* iface) const {
    Error err;
    // The "^ao" format reads a null-terminated array of paths, hence the closing nullptr.
    const gchar* paths[] = {path.c_str(), nullptr};
    // The -1 selects the proxy's default timeout. It bounds this call alone; the wait for the user
    // happens in the prompt call further down.
    VariantPtr reply(g_dbus_proxy_call_sync(G_DBUS_PROXY(service()), "Unlock", g_variant_new("(^ao)", paths),
                                            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, err.out()));
    if (!reply) return fail(describe(err.get()));
    // Reading a variant with a format that does not fit its type is a programming error in GLib,
    // and this reply comes from another process, so the type is checked before it is unpacked.
    if (!g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(aoo)"))) return fail(kNoResult);
    // The "&o" format borrows the string, so prompt points into reply and is valid only while
    // reply lives.
    const gchar* prompt = nullptr;
    g_variant_get_child(reply.get(), 1, "&o", &prompt);
    // The path "/" means that no prompt is needed. Any other path names a prompt that must be run
    // before the object can be unlocked.
    if (std::strcmp(prompt, "/") != 0) {
      VariantPtr result(
          secret_service_prompt_at_dbus_path_sync(service(), prompt, nullptr, G_VARIANT_TYPE("ao"), err.out()));
      // The error is tested first because a missing result with no error has its own meaning: the
      // prompt was dismissed.
      if (err) return fail(describe(err.get()));
      if (!result) return fail(kDismissed);
    }
    // The service may unlock something else than asked, or nothing at all
    // (gnome-keyring answers "dismissed" also when it cannot show a prompt,
    // and libsecret passes that on as an empty result): believe only the
    // object's own state.
    auto state = lock_state(path, iface);
    if (!state) return fail(state.error());
    if (*state == LockState::Locked) return fail(kLocked);
    if (*state == LockState::Gone) return fail(kNoResult);
    return {};
  }

  Result<LockState> lock_state(const std::string& path, const char* iface) const {
    auto value = get_property(path, iface, "Locked");
    if (!value) return fail(value.error());
    // Two levels are tested in turn: the Result says whether the call worked, and the pointer
    // inside it is null when the object no longer exists.
    if (!*value) return LockState::Gone;
    if (!g_variant_is_of_type(value->get(), G_VARIANT_TYPE_BOOLEAN)) return fail(kNoResult);
    return g_variant_get_boolean(value->get()) ? LockState::Locked : LockState::Unlocked;
  }

  // Any failure gives an empty label, since the label only decorates the ambiguity message and
  // must not hide it.
  std::string label_of(const std::string& path) const {
    auto value = get_property(path, kItemIface, "Label");
    if (!value || !*value || !g_variant_is_of_type(value->get(), G_VARIANT_TYPE_STRING)) return "";
    return g_variant_get_string(value->get(), nullptr);
  }

  // The default collection's path, made (which may prompt) when there is none.
  Result<std::string> default_collection() const {
    Error err;
    GCharPtr path(secret_service_read_alias_dbus_path_sync(service(), SECRET_COLLECTION_DEFAULT, nullptr, err.out()));
    // The error decides first, because a null path without one is a valid answer: no default
    // collection is set, and one is created below.
    if (err) return fail(describe(err.get()));
    if (path && std::strcmp(path.get(), "/") != 0) return std::string(path.get());

    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "org.freedesktop.Secret.Collection.Label",
                          g_variant_new_string("Default keyring"));
    // g_variant_new uses up the builder and the call takes over the floating tuple, so neither
    // needs freeing here.
    VariantPtr reply(g_dbus_proxy_call_sync(G_DBUS_PROXY(service()), "CreateCollection",
                                            g_variant_new("(a{sv}s)", &props, SECRET_COLLECTION_DEFAULT),
                                            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, err.out()));
    if (!reply) return fail(describe(err.get()));
    if (!g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(oo)"))) return fail(kNoResult);
    const gchar* made = nullptr;
    const gchar* prompt = nullptr;
    g_variant_get(reply.get(), "(&o&o)", &made, &prompt);
    std::string result = made;
    // A new collection is returned either at once or through a prompt. A reply of ("/c/1", "/")
    // gives "/c/1" directly, while ("/", "/p/1") runs the prompt "/p/1", whose result is the new
    // path.
    if (result == "/" && std::strcmp(prompt, "/") != 0) {
      VariantPtr done(
          secret_service_prompt_at_dbus_path_sync(service(), prompt, nullptr, G_VARIANT_TYPE("o"), err.out()));
      if (err) return fail(describe(err.get()));
      if (!done) return fail(kDismissed);
      if (!g_variant_is_of_type(done.get(), G_VARIANT_TYPE_OBJECT_PATH)) return fail(kNoResult);
      result = g_variant_get_string(done.get(), nullptr);
    }
    // Catches both a reply with neither collection nor prompt and a prompt that itself answered
    // "/".
    if (result == "/") return fail(kNoResult);
    return result;
  }

 private:
  explicit Connection(GObjectPtr<SecretService> service) : service_(std::move(service)) {}

  Result<std::vector<Match>> search_by(const Entry& entry, bool with_target) const {
    // The table neither copies nor frees its strings: keys are literals and values point into
    // entry, which outlives this synchronous call. The casts only satisfy the untyped interface.
    HashPtr attrs(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attrs.get(), const_cast<char*>("service"), const_cast<char*>(entry.service.c_str()));
    g_hash_table_insert(attrs.get(), const_cast<char*>("username"), const_cast<char*>(entry.user.c_str()));
    // An item matches when it has at least the given attributes, so leaving out the target widens
    // the search.
    if (with_target) {
      g_hash_table_insert(attrs.get(), const_cast<char*>("target"), const_cast<char*>(entry.target.c_str()));
    }
    Error err;
    gchar** unlocked_raw = nullptr;
    gchar** locked_raw = nullptr;
    const gboolean ok = secret_service_search_for_dbus_paths_sync(service(), nullptr, attrs.get(), nullptr,
                                                                  &unlocked_raw, &locked_raw, err.out());
    // Both lists get their owners before the result is tested, so they are freed on the failure
    // path too.
    StrvPtr unlocked(unlocked_raw), locked(locked_raw);
    if (!ok) return fail(err ? describe(err.get()) : std::string(kNoResult));
    std::vector<Match> out;
    // A list may be null as well as empty, so the pointer is tested before it is read.
    for (gchar** p = unlocked.get(); p && *p; ++p) out.push_back({*p, false});
    for (gchar** p = locked.get(); p && *p; ++p) out.push_back({*p, true});
    return out;
  }

  // The property's value; null when the object no longer exists.
  Result<VariantPtr> get_property(const std::string& path, const char* iface, const char* name) const {
    Error err;
    GDBusProxy* proxy = G_DBUS_PROXY(service());
    // Calls Get on the connection directly, because the path is that of an item or collection and
    // not of the service proxy. The expected type "(v)" makes GDBus turn any other reply into an
    // error, so the unpacking below needs no check.
    VariantPtr reply(g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), path.c_str(), kPropsIface, "Get",
        g_variant_new("(ss)", iface, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, err.out()));
    if (!reply) {
      // Success with a null value is how a vanished object is told apart from a failed call.
      if (is_no_such_object(err.get())) return VariantPtr();
      return fail(describe(err.get()));
    }
    // Unpacking a "v" gives a new reference, which the returned pointer takes over.
    GVariant* inner = nullptr;
    g_variant_get(reply.get(), "(v)", &inner);
    return VariantPtr(inner);
  }

  GObjectPtr<SecretService> service_;
};

// Two matches labelled "x" and "" give: Entry is matched by 2 credentials: [/a/1 "x", /a/2 ""].
// Each label costs a bus call of its own.
std::string ambiguity(const Connection& conn, const std::vector<Match>& matches) {
  std::string text = "Entry is matched by " + std::to_string(matches.size()) + " credentials: [";
  for (std::size_t i = 0; i < matches.size(); ++i) {
    if (i) text += ", ";
    text += matches[i].path;
    text += " \"";
    text += conn.label_of(matches[i].path);
    text += "\"";
  }
  text += "]";
  return text;
}

// The one item an entry names, unlocked; nullopt when there is none.
Result<std::optional<std::string>> find_one(const Connection& conn, const Entry& entry) {
  auto matches = conn.search(entry);
  if (!matches) return fail(matches.error());
  if (matches->empty()) return std::optional<std::string>();
  // Tested before any unlocking, so the user is not asked to unlock an item for an entry that will
  // be refused anyway.
  if (matches->size() > 1) return fail(ambiguity(conn, *matches));
  const Match& m = matches->front();
  if (m.locked) {
    auto unlocked = conn.unlock(m.path, kItemIface);
    if (!unlocked) return fail(unlocked.error());
  }
  return std::optional<std::string>(m.path);
}

// The length is passed along because a string_view need not end in a zero byte.
ValuePtr text_value(std::string_view secret) {
  // libsecret copies the bytes into its own non-pageable, wiped memory.
  return ValuePtr(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), kContentType));
}

// Serves set_secret both when the search found nothing and when the item vanished before its
// secret was replaced. The value stays the caller's.
Result<void> create_item(const Connection& conn, const Entry& entry, SecretValue* value) {
  auto collection = conn.default_collection();
  if (!collection) return fail(collection.error());
  // The collection must be unlocked before an item can be stored in it. One that vanished since
  // its path was read is an error here, with no second try.
  auto state = conn.lock_state(*collection, kCollectionIface);
  if (!state) return fail(state.error());
  if (*state == LockState::Gone) return fail(kNoResult);
  if (*state == LockState::Locked) {
    auto unlocked = conn.unlock(*collection, kCollectionIface);
    if (!unlocked) return fail(unlocked.error());
  }

  GVariantBuilder attrs;
  g_variant_builder_init(&attrs, G_VARIANT_TYPE("a{ss}"));
  // These first three names must stay the same as those in search_by, or later searches will miss
  // the item. The application attribute is not searched for.
  g_variant_builder_add(&attrs, "{ss}", "service", entry.service.c_str());
  g_variant_builder_add(&attrs, "{ss}", "username", entry.user.c_str());
  g_variant_builder_add(&attrs, "{ss}", "target", entry.target.c_str());
  g_variant_builder_add(&attrs, "{ss}", "application", entry.client_name.c_str());
  const std::string label = item_label(entry);

  // Keys are literals and have no destroy function, while values are unreferenced with the table.
  // New variants are floating, so each is sunk first to give the table a reference of its own to
  // drop.
  HashPtr props(
      g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, reinterpret_cast<GDestroyNotify>(g_variant_unref)));
  g_hash_table_insert(props.get(), const_cast<char*>("org.freedesktop.Secret.Item.Label"),
                      g_variant_ref_sink(g_variant_new_string(label.c_str())));
  g_hash_table_insert(props.get(), const_cast<char*>("org.freedesktop.Secret.Item.Attributes"),
                      g_variant_ref_sink(g_variant_builder_end(&attrs)));

  // Replace: two of us creating at once must leave one item, not two.
  Error err;
  GCharPtr path(secret_service_create_item_dbus_path_sync(conn.service(), collection->c_str(), props.get(), value,
                                                          SECRET_ITEM_CREATE_REPLACE, nullptr, err.out()));
  if (err) return fail(describe(err.get()));
  // Without an error, a null path or "/" still means that no item can be named, so it counts as a
  // failure.
  if (!path || std::strcmp(path.get(), "/") == 0) return fail(kNoResult);
  return {};
}

}  // namespace

Result<Entry> make_entry(std::string_view service, std::string_view user, std::string_view target) {
  for (std::string_view part : {service, user, target}) {
    // D-Bus strings must be UTF-8, and these parts are later passed on as C strings, which end at
    // the first zero byte: "a\0b" would be looked up as "a".
    if (part.empty() || !text::is_valid_utf8(part) || part.find('\0') != std::string_view::npos) {
      return fail("Invalid secure storage entry: service, user name and target must be non-empty UTF-8 text");
    }
  }
  // The client name and version stay empty here. Searches do not use them; they go into the label
  // and attributes of new items.
  return Entry{std::string(service), std::string(user), std::string(target)};
}

// Lookups go by attributes and not by this text, so changing its format does not hide items
// already stored.
std::string item_label(const Entry& entry) {
  return entry.user + "@" + entry.service + ":" + entry.target + " (" + entry.client_name + " " + entry.client_version +
         ")";
}

Result<std::optional<SecretString>> get_secret(const Entry& entry) {
  OperationContext ctx;
  auto conn = Connection::open();
  if (!conn) return fail(conn.error());
  auto path = find_one(*conn, entry);
  if (!path) return fail(path.error());
  // An empty optional is a success that says there is no such entry; errors have already returned
  // above.
  if (!*path) return std::optional<SecretString>();

  Error err;
  ValuePtr value(secret_service_get_secret_for_dbus_path_sync(conn->service(), (*path)->c_str(), nullptr, err.out()));
  if (err) {
    // Deleted between the search and the read: there is no entry now.
    if (is_no_such_object(err.get())) return std::optional<SecretString>();
    return fail(describe(err.get()));
  }
  // libsecret answers both a locked and a deleted item with no value and no
  // error; ask the item which it is.
  if (!value) {
    auto state = conn->lock_state(**path, kItemIface);
    if (!state) return fail(state.error());
    if (*state == LockState::Gone) return std::optional<SecretString>();
    // The item can be locked again after find_one unlocked it, so that case keeps its own text.
    return fail(*state == LockState::Locked ? kLocked : kNoResult);
  }
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  // The bytes still belong to value, so they are copied into wiping memory before value goes. A
  // null pointer becomes an empty secret.
  SecretString secret(std::string_view(bytes ? bytes : "", bytes ? length : 0));
  // Other programs can store raw bytes in an item, so the text is checked before it is handed out
  // as UTF-8. On failure the copy is wiped as it goes out of scope.
  if (!text::is_valid_utf8(secret.view())) return fail(kNotUtf8);
  return std::optional<SecretString>(std::move(secret));
}

Result<void> set_secret(const Entry& entry, std::string_view secret) {
  OperationContext ctx;
  auto conn = Connection::open();
  if (!conn) return fail(conn.error());
  auto path = find_one(*conn, entry);
  if (!path) return fail(path.error());
  // Built before the branch because the update and both ways into create_item use the same value.
  ValuePtr value = text_value(secret);
  if (!*path) return create_item(*conn, entry, value.get());

  Error err;
  // With SECRET_ITEM_NONE the old secret is not loaded, as it is about to be replaced. Setting the
  // secret leaves the item's label and attributes as they were.
  GObjectPtr<SecretItem> item(
      secret_item_new_for_dbus_path_sync(conn->service(), (*path)->c_str(), SECRET_ITEM_NONE, nullptr, err.out()));
  if (item && secret_item_set_secret_sync(item.get(), value.get(), nullptr, err.out())) return {};
  // Deleted since the search (a delete running at the same time): store
  // anew rather than fail.
  if (err && is_no_such_object(err.get())) return create_item(*conn, entry, value.get());
  // Covers both steps above: the second runs only when the first succeeded, so err holds at most
  // one error.
  return fail(err ? describe(err.get()) : std::string(kNoResult));
}

Result<Deleted> delete_entry(const Entry& entry) {
  OperationContext ctx;
  auto conn = Connection::open();
  if (!conn) return fail(conn.error());
  auto path = find_one(*conn, entry);
  if (!path) return fail(path.error());
  if (!*path) return Deleted::NoEntry;

  Error err;
  if (!secret_service_delete_item_dbus_path_sync(conn->service(), (*path)->c_str(), nullptr, err.out())) {
    // Someone else removed the item after the search, so the answer is NoEntry; Yes is kept for a
    // deletion that this call carried out.
    if (err && is_no_such_object(err.get())) return Deleted::NoEntry;
    return fail(err ? describe(err.get()) : std::string(kNoResult));
  }
  return Deleted::Yes;
}

}  // namespace platform::secret
