// The record of every command the front end may call: its name, how it runs, the arguments
// it reads in order, the managed states it uses, the access-object method that calls it,
// whether it refuses while the application is locked and the page's type of its answer.
// Registering a body takes everything else from its row; after changing a row, build the
// target api_ts to write ui/src/api/api.ts again.
#include "app/command_table.hpp"

namespace zarn {
namespace {

using K = ArgKind;
using S = StateKind;
using L = Locked;

// The number in a name is the zero-based position of its row in rows: s0 belongs to auth_cancel,
// the first row, and a187 and s187 to import_cloud, the 188th. The compiler does not check this; a
// row that names a neighbour's array still builds and gets the wrong list. A row inserted in the
// middle shifts the rows after it, so their names stop matching unless they are renumbered.
constexpr StateKind s0[] = {S::auth};
// Equal lists are still written out once for each row, so the states of one command can change
// without touching another.
constexpr StateKind s1[] = {S::auth};
// An a array is the argument list of a row and an s array its state list. The key is the exact
// text a body passes to the Args lookups, so renaming it means changing the body as well as this
// line.
constexpr ArgSpec a2[] = {{"id", K::text}};
// Invocation::state dereferences its lookup without a test. A state that a body uses but that is
// left out of this list is not covered by the dispatcher's check, and a null pointer would be
// dereferenced if it were not placed.
constexpr StateKind s2[] = {S::app};
constexpr ArgSpec a3[] = {{"hostId", K::text}};
constexpr StateKind s3[] = {S::app};
// confirm is an optional text, so the body can tell a call without it from one with an empty
// string. session_paste_password takes the same optional key in a53.
constexpr ArgSpec a4[] = {{"hostId", K::text}, {"confirm", K::optional_text}};
constexpr StateKind s4[] = {S::app};
constexpr StateKind s5[] = {S::app};
constexpr StateKind s6[] = {S::app};
// current and secret have the same kind, so only the keys tell them apart. Swapping the two keys
// would still match the declared kinds.
constexpr ArgSpec a7[] = {{"current", K::text}, {"secret", K::text}, {"kind", K::lock_kind}};
constexpr StateKind s7[] = {S::app};
constexpr ArgSpec a8[] = {{"current", K::text}};
constexpr StateKind s8[] = {S::app};
constexpr StateKind s9[] = {S::app};
// Rows that work on the lock, such as this one, lock_unlock and lock_wipe, have to answer while
// locked, or nothing could be called to leave that state.
constexpr StateKind s10[] = {S::app, S::auth};
// u16, u32 and u64 arguments are all read through unsigned_number, which returns 64 bits; the kind
// here is what states the narrower range. A u32 ends at 4294967295 and leaves out negative
// numbers.
constexpr ArgSpec a11[] = {{"minutes", K::u32}};
constexpr StateKind s11[] = {S::app};
// lock_setup has no current key, unlike lock_change, and is the one lock_ row that refuses while
// locked. If it answered then, a call from the lock screen could bring a new secret without the
// old one.
constexpr ArgSpec a12[] = {{"secret", K::text}, {"kind", K::lock_kind}};
constexpr StateKind s12[] = {S::app};
constexpr StateKind s13[] = {S::app};
constexpr ArgSpec a14[] = {{"secret", K::text}};
constexpr StateKind s14[] = {S::app};
// The dispatcher wants each listed state to be placed, so lock_wipe depends on all three. Listing
// a state the body does not use would make the command depend on it for nothing.
constexpr StateKind s15[] = {S::app, S::auth, S::vault};
// There is no s17, because open_url uses no managed state, and open_hubra before it has neither
// list. C++ has no zero-length arrays, so such rows carry {} and the number is skipped here.
constexpr ArgSpec a17[] = {{"url", K::text}};
constexpr ArgSpec a18[] = {{"hostId", K::text}, {"command", K::text}};
constexpr StateKind s18[] = {S::app};
// The whole host comes as one argument of kind host_input. route_check takes the same kind under
// the same key in a115, so a change to that kind reaches both commands.
constexpr ArgSpec a19[] = {{"input", K::host_input}};
constexpr StateKind s19[] = {S::app};
// A key has meaning only inside its own row: kind is an optional text here, a lock_kind in a7, a
// key_kind in a105 and a plain text in a147.
constexpr ArgSpec a20[] = {
    {"teamId", K::text}, {"email", K::text}, {"hostId", K::text}, {"kind", K::optional_text}};
constexpr StateKind s20[] = {S::app};
// The transfer id is chosen by the caller: paste_files and the sftp transfers take it as an
// argument. A cancel can therefore name a transfer whose command has not answered yet. The row
// answers while locked, so a running transfer can still be stopped then.
constexpr ArgSpec a21[] = {{"transferId", K::text}};
constexpr StateKind s21[] = {S::app};
// An absent list and an empty one stay apart, since optional_texts returns an optional vector: no
// value in the first case, zero entries in the second.
constexpr ArgSpec a22[] = {{"requestId", K::text}, {"answers", K::optional_text_list}};
constexpr StateKind s22[] = {S::app};
constexpr ArgSpec a23[] = {{"pendingId", K::text}};
constexpr StateKind s23[] = {S::app};
// The four window commands list window alone, so they do not depend on app being placed.
constexpr StateKind s24[] = {S::window};
constexpr StateKind s25[] = {S::window};
constexpr StateKind s26[] = {S::window};
constexpr StateKind s27[] = {S::window};
// The four font rows use only the fonts state and answer while locked, so neither app nor an
// unlocked application is needed to load a font.
constexpr ArgSpec a28[] = {{"id", K::text}};
constexpr StateKind s28[] = {S::fonts};
constexpr ArgSpec a29[] = {{"id", K::text}};
constexpr StateKind s29[] = {S::fonts};
constexpr ArgSpec a30[] = {{"path", K::text}};
constexpr StateKind s30[] = {S::fonts};
constexpr StateKind s31[] = {S::fonts};
constexpr StateKind s32[] = {S::update};
// A channel carries messages to the page while the command is still running, whereas its answer
// comes once, at the end. The body gets the channel as a shared_ptr, so work it starts can keep
// the channel beyond the Invocation.
constexpr ArgSpec a33[] = {{"onProgress", K::channel}};
constexpr StateKind s33[] = {S::update};
// delete_host lists vault besides app, while the deletes of notes, snippets and variables below
// need app alone. Copying one of those lists here would drop the check that the vault state is
// placed.
constexpr ArgSpec a34[] = {{"id", K::text}};
constexpr StateKind s34[] = {S::app, S::vault};
constexpr ArgSpec a35[] = {{"id", K::text}};
constexpr StateKind s35[] = {S::app};
constexpr ArgSpec a36[] = {{"id", K::text}};
constexpr StateKind s36[] = {S::app};
constexpr ArgSpec a37[] = {{"id", K::text}};
constexpr StateKind s37[] = {S::app};
// notes is a required text, so the page sends an empty string for no notes rather than leaving the
// key out.
constexpr ArgSpec a38[] = {{"id", K::text}, {"notes", K::text}};
constexpr StateKind s38[] = {S::app};
constexpr StateKind s39[] = {S::app};
constexpr StateKind s40[] = {S::app};
constexpr StateKind s41[] = {S::app};
// texts() returns a reference into the Args, so a body that hands the list to other work must copy
// it or keep the Args alive.
constexpr ArgSpec a42[] = {{"ids", K::text_list}};
constexpr StateKind s42[] = {S::app};
// The id is optional in the save rows for groups, notes, snippets and variables but required in
// the matching delete rows: a save can arrive for an item that has no id yet, a delete cannot.
constexpr ArgSpec a43[] = {{"id", K::optional_text}, {"name", K::text}};
constexpr StateKind s43[] = {S::app};
// Notes and variables take an optional teamId. Groups and snippets have no such key in a43 and
// a45, so their bodies cannot read a team from the call.
constexpr ArgSpec a44[] = {
    {"id", K::optional_text}, {"title", K::text}, {"body", K::text}, {"teamId", K::optional_text}};
constexpr StateKind s44[] = {S::app};
constexpr ArgSpec a45[] = {{"id", K::optional_text}, {"name", K::text}, {"command", K::text}};
constexpr StateKind s45[] = {S::app};
constexpr ArgSpec a46[] = {
    {"id", K::optional_text}, {"name", K::text}, {"value", K::text}, {"teamId", K::optional_text}};
constexpr StateKind s46[] = {S::app};
constexpr StateKind s47[] = {S::app};
// Number 48 is skipped because agent_info has neither arguments nor states; the gap keeps a49 in
// step with its row.
constexpr ArgSpec a49[] = {{"command", K::text}};
constexpr StateKind s49[] = {S::app};
// The lock rule does not follow from the arguments. session_commands, session_cwd and
// session_history take the same list, yet only session_cwd answers while locked, so a row copied
// from a neighbour needs its rule chosen anew.
constexpr ArgSpec a50[] = {{"sessionId", K::text}};
constexpr StateKind s50[] = {S::app};
constexpr ArgSpec a51[] = {{"sessionId", K::text}};
constexpr StateKind s51[] = {S::app};
constexpr ArgSpec a52[] = {{"sessionId", K::text}};
constexpr StateKind s52[] = {S::app};
constexpr ArgSpec a53[] = {{"sessionId", K::text}, {"hostId", K::text}, {"confirm", K::optional_text}};
constexpr StateKind s53[] = {S::app};
// session_resources is one of four rows in mode async_dispatcher, with sftp_download,
// devices_revoke_others and team_logs_visibility. Their bodies are registered with add_async, like
// those of mode async.
constexpr ArgSpec a54[] = {{"sessionId", K::text}};
constexpr StateKind s54[] = {S::app};
// The close rows of all four session types answer while locked, so a session can be ended without
// unlocking. The four write rows refuse, so no input can be sent to one through them.
constexpr ArgSpec a55[] = {{"sessionId", K::text}};
constexpr StateKind s55[] = {S::app};
constexpr ArgSpec a56[] = {{"sessionId", K::text}};
constexpr StateKind s56[] = {S::app};
// cols and rows are u32 here and in ssh_resize but u16 for local and telnet sessions: 70000 fits
// the first and is beyond the 65535 of the second. remember must be given as true or false,
// whereas filesOnly and agent may be left out, which optional_bool keeps apart from false. onData
// and onEvent are separate channels, so the page needs no marker to tell the two streams apart.
constexpr ArgSpec a57[] = {{"hostId", K::text},
                           {"cols", K::u32},
                           {"rows", K::u32},
                           {"secret", K::optional_text},
                           {"remember", K::boolean},
                           {"attachName", K::optional_text},
                           {"filesOnly", K::optional_bool},
                           {"container", K::optional_target},
                           {"agent", K::optional_bool},
                           {"onData", K::channel},
                           {"onEvent", K::channel}};
constexpr StateKind s57[] = {S::app};
constexpr ArgSpec a58[] = {{"sessionId", K::text}};
constexpr StateKind s58[] = {S::app};
// The kinds match cols and rows in ssh_connect, so a size that fits at opening also fits in a
// resize. Narrowing one of the two rows would break that.
constexpr ArgSpec a59[] = {{"sessionId", K::text}, {"cols", K::u32}, {"rows", K::u32}};
constexpr StateKind s59[] = {S::app};
// AsyncBody takes its Invocation by value. A coroutine that takes it the same way owns its Args,
// so the reference text() returns for data stays valid across suspensions.
constexpr ArgSpec a60[] = {{"sessionId", K::text}, {"data", K::text}};
constexpr StateKind s60[] = {S::app};
constexpr ArgSpec a61[] = {{"sessionId", K::text}};
constexpr StateKind s61[] = {S::app};
// The opening rows take no sessionId, since the session does not exist yet; ssh_connect,
// local_open, serial_open and telnet_open each answer with a string.
constexpr ArgSpec a62[] = {{"shellId", K::text},
                           {"cols", K::u16},
                           {"rows", K::u16},
                           {"onData", K::channel},
                           {"onEvent", K::channel}};
constexpr StateKind s62[] = {S::app};
// The page calls three commands through a method named resize, but their modes differ: ssh_resize
// is async, this one and telnet_resize are sync. Their bodies therefore go to different add
// functions of the registry.
constexpr ArgSpec a63[] = {{"sessionId", K::text}, {"cols", K::u16}, {"rows", K::u16}};
constexpr StateKind s63[] = {S::app};
constexpr ArgSpec a65[] = {{"sessionId", K::text}, {"data", K::text}};
constexpr StateKind s65[] = {S::app};
constexpr ArgSpec a66[] = {{"sessionId", K::text}};
constexpr StateKind s66[] = {S::app};
constexpr ArgSpec a67[] = {{"sessionId", K::text}};
constexpr StateKind s67[] = {S::app};
// A serial session has no size: there are no cols and rows here and there is no serial_resize row,
// so code that resizes sessions of any type must leave serial ones out.
constexpr ArgSpec a68[] = {{"hostId", K::text}, {"onData", K::channel}, {"onEvent", K::channel}};
constexpr StateKind s68[] = {S::app};
constexpr ArgSpec a70[] = {{"sessionId", K::text}, {"data", K::text}};
constexpr StateKind s70[] = {S::app};
constexpr ArgSpec a71[] = {{"sessionId", K::text}};
constexpr StateKind s71[] = {S::app};
constexpr ArgSpec a72[] = {{"sessionId", K::text}};
constexpr StateKind s72[] = {S::app};
constexpr ArgSpec a73[] = {
    {"hostId", K::text}, {"cols", K::u16}, {"rows", K::u16}, {"onData", K::channel}, {"onEvent", K::channel}};
constexpr StateKind s73[] = {S::app};
constexpr ArgSpec a74[] = {{"sessionId", K::text}, {"cols", K::u16}, {"rows", K::u16}};
constexpr StateKind s74[] = {S::app};
constexpr ArgSpec a75[] = {{"sessionId", K::text}, {"data", K::text}};
constexpr StateKind s75[] = {S::app};
// Numbers 76 to 78 have no state list, because editors_list, local_fs_home and local_fs_list use
// no managed state; the first two take no arguments either.
constexpr ArgSpec a78[] = {{"path", K::text}};
constexpr ArgSpec a79[] = {{"sessionId", K::text}, {"name", K::text}};
constexpr StateKind s79[] = {S::app};
// localPaths is a list, so several files share one transferId and one progress channel. The id
// stands for the whole call, and a single file of it cannot be named in a cancel.
constexpr ArgSpec a80[] = {{"sessionId", K::text},
                           {"localPaths", K::text_list},
                           {"transferId", K::text},
                           {"onProgress", K::channel}};
constexpr StateKind s80[] = {S::app};
// A copy has two ends, each with a session of its own. The source is a path but the destination
// only a directory, so the call has no argument for giving the copy another name.
constexpr ArgSpec a81[] = {{"srcSession", K::text}, {"srcPath", K::text},    {"dstSession", K::text},
                           {"dstDir", K::text},     {"transferId", K::text}, {"onProgress", K::channel}};
constexpr StateKind s81[] = {S::app};
constexpr ArgSpec a82[] = {{"sessionId", K::text}, {"path", K::text}};
constexpr StateKind s82[] = {S::app};
// sftp_download is given the full local path, sftp_download_to only a local directory. The keys
// differ for that reason, localPath against localDir, so a body written for one does not find its
// argument in the other.
constexpr ArgSpec a83[] = {{"sessionId", K::text},
                           {"remotePath", K::text},
                           {"localPath", K::text},
                           {"transferId", K::text},
                           {"onProgress", K::channel}};
constexpr StateKind s83[] = {S::app};
constexpr ArgSpec a84[] = {{"sessionId", K::text},
                           {"remotePath", K::text},
                           {"localDir", K::text},
                           {"transferId", K::text},
                           {"onProgress", K::channel}};
constexpr StateKind s84[] = {S::app};
// Opening an edit takes a session and a path, while the reveal, save and stop rows take an editId
// instead. Of the four only sftp_edit_stop answers while locked, so an edit can be ended then but
// not opened or saved.
constexpr ArgSpec a85[] = {
    {"sessionId", K::text}, {"path", K::text}, {"editor", K::text}, {"onEvent", K::channel}};
constexpr StateKind s85[] = {S::app};
constexpr ArgSpec a86[] = {{"editId", K::text}, {"editor", K::text}};
constexpr StateKind s86[] = {S::app};
// force is a plain boolean, not an optional one, so the page has to state it with each save and
// the table supplies no default.
constexpr ArgSpec a87[] = {{"editId", K::text}, {"force", K::boolean}};
constexpr StateKind s87[] = {S::app};
constexpr ArgSpec a88[] = {{"editId", K::text}};
constexpr StateKind s88[] = {S::app};
constexpr ArgSpec a89[] = {{"sessionId", K::text}};
constexpr StateKind s89[] = {S::app};
constexpr ArgSpec a90[] = {{"sessionId", K::text}, {"path", K::text}};
constexpr StateKind s90[] = {S::app};
// The directory and the new name are separate keys, so joining them into one remote path is left
// to the body.
constexpr ArgSpec a91[] = {{"sessionId", K::text}, {"dir", K::text}, {"name", K::text}};
constexpr StateKind s91[] = {S::app};
constexpr ArgSpec a92[] = {{"sessionId", K::text}, {"path", K::text}, {"newName", K::text}};
constexpr StateKind s92[] = {S::app};
// The reverse of sftp_download_to: a path at the source and a directory at the destination, with
// local and remote exchanged.
constexpr ArgSpec a93[] = {{"sessionId", K::text},
                           {"localPath", K::text},
                           {"remoteDir", K::text},
                           {"transferId", K::text},
                           {"onProgress", K::channel}};
constexpr StateKind s93[] = {S::app};
// There is no s94, as cert_info works from the two paths without a managed state. keyPath is
// required even when certPath is given.
constexpr ArgSpec a94[] = {{"keyPath", K::text}, {"certPath", K::optional_text}};
constexpr ArgSpec a95[] = {{"key", K::text}, {"patterns", K::text}};
constexpr StateKind s95[] = {S::app};
constexpr StateKind s96[] = {S::app};
// An entry is named by its patterns together with its fingerprint, so a call cannot pick one by
// the fingerprint alone.
constexpr ArgSpec a97[] = {{"patterns", K::text}, {"fingerprint", K::text}};
constexpr StateKind s97[] = {S::app};
constexpr StateKind s98[] = {S::app};
constexpr StateKind s99[] = {S::app};
constexpr ArgSpec a100[] = {{"sessionId", K::text}, {"hostId", K::text}, {"keyPath", K::optional_text}};
constexpr StateKind s100[] = {S::app, S::vault};
constexpr ArgSpec a101[] = {{"path", K::text}};
constexpr StateKind s102[] = {S::vault};
// Host, port and fingerprint name the entry together: one host can run SSH servers on several
// ports, and one server can have keys of several types. u16 covers the whole range of TCP ports,
// up to 65535.
constexpr ArgSpec a103[] = {{"host", K::text}, {"port", K::u16}, {"fingerprint", K::text}};
constexpr StateKind s103[] = {S::app};
constexpr StateKind s104[] = {S::app};
// ssh_key_defaults and ssh_key_generate share the kind key_kind, so a change to the values it
// accepts reaches both.
constexpr ArgSpec a105[] = {{"kind", K::key_kind}};
// Neither this row nor ssh_key_defaults has a state list. Generating a key therefore does not
// depend on the vault state, unlike ssh_key_install and ssh_key_reveal.
constexpr ArgSpec a106[] = {
    {"name", K::text}, {"kind", K::key_kind}, {"comment", K::text}, {"passphrase", K::optional_text}};
constexpr ArgSpec a107[] = {{"sessionId", K::text}, {"path", K::text}};
constexpr StateKind s107[] = {S::app, S::vault};
constexpr ArgSpec a108[] = {{"path", K::text}};
constexpr StateKind s108[] = {S::vault};
constexpr StateKind s109[] = {S::vault};
// agent_port_close lists no state while agent_port_open lists app. What the close needs to find
// the port, by session id and number, cannot come from a state it declared.
constexpr ArgSpec a110[] = {{"sessionId", K::text}, {"port", K::u16}};
constexpr ArgSpec a111[] = {{"sessionId", K::text}, {"host", K::text}, {"port", K::u16}};
constexpr StateKind s111[] = {S::app};
constexpr ArgSpec a112[] = {{"id", K::text}};
constexpr StateKind s112[] = {S::app};
constexpr ArgSpec a113[] = {{"hostIds", K::text_list}};
constexpr StateKind s113[] = {S::app};
constexpr StateKind s114[] = {S::app};
// route_check takes the full host input, not a hostId, so a route can be checked for a host that
// has not been saved.
constexpr ArgSpec a115[] = {{"input", K::host_input}};
constexpr StateKind s115[] = {S::app};
// The tunnel comes as one argument with no separate id key, unlike save_group, so an id has to
// travel inside it.
constexpr ArgSpec a116[] = {{"tunnel", K::tunnel}};
constexpr StateKind s116[] = {S::app};
constexpr StateKind s117[] = {S::app};
// tunnel_start refuses while locked, but tunnel_stop and tunnel_status answer, so a running tunnel
// can be seen and stopped without unlocking. The secret may be left out; remember has to be sent
// even then.
constexpr ArgSpec a118[] = {
    {"tunnelId", K::text}, {"secret", K::optional_text}, {"remember", K::boolean}, {"onEvent", K::channel}};
constexpr StateKind s118[] = {S::app};
constexpr StateKind s119[] = {S::app};
constexpr ArgSpec a120[] = {{"tunnelId", K::text}};
constexpr StateKind s120[] = {S::app};
// json() returns null when settings is absent, so the body tests for null instead of an empty
// optional. sync_now takes the same optional key in a143.
constexpr ArgSpec a121[] = {{"path", K::text},
                            {"passphrase", K::text},
                            {"settings", K::optional_json},
                            {"confirm", K::optional_text}};
// The order of the states makes no difference to a body: state<T>() finds them by type, so {vault,
// app} here and {app, vault} in s34 give the same access.
constexpr StateKind s121[] = {S::vault, S::app};
// backup_inspect takes the same two arguments as backup_restore but declares no states, so looking
// into a backup does not depend on app or vault being placed.
constexpr ArgSpec a122[] = {{"path", K::text}, {"passphrase", K::text}};
constexpr ArgSpec a123[] = {{"path", K::text}, {"passphrase", K::text}};
constexpr StateKind s123[] = {S::vault, S::app};
// password_strength gets the text and no state. It answers while locked, as do vault_create and
// vault_change_password, the commands that take a new vault password.
constexpr ArgSpec a124[] = {{"password", K::text}};
// With no state to read from, save_recovery_file has to be handed the recovery key along with the
// path.
constexpr ArgSpec a125[] = {{"path", K::text}, {"recoveryKey", K::text}};
constexpr ArgSpec a126[] = {{"newPassword", K::text}};
constexpr StateKind s126[] = {S::vault, S::auth};
// vault_create, vault_recover and vault_unlock list the same three states and require the same
// remember flag, so a change to that flag concerns all three rows.
constexpr ArgSpec a127[] = {{"password", K::text}, {"remember", K::boolean}};
constexpr StateKind s127[] = {S::vault, S::app, S::auth};
// The lock rule is about the application lock, not the vault. The eight rows from
// vault_change_password to vault_unlock all answer while the application is locked.
constexpr StateKind s128[] = {S::vault, S::app};
constexpr StateKind s129[] = {S::vault, S::auth};
constexpr StateKind s130[] = {S::auth};
constexpr ArgSpec a131[] = {{"recoveryKey", K::text}, {"newPassword", K::text}, {"remember", K::boolean}};
constexpr StateKind s131[] = {S::vault, S::app, S::auth};
constexpr StateKind s132[] = {S::vault, S::app};
constexpr ArgSpec a133[] = {{"password", K::text}, {"remember", K::boolean}};
constexpr StateKind s133[] = {S::vault, S::app, S::auth};
// The kind says that teams is a JSON object but not which members it has, so reading those is left
// to the body.
constexpr ArgSpec a134[] = {{"teams", K::json_object}};
constexpr StateKind s134[] = {S::vault, S::app, S::auth};
constexpr StateKind s135[] = {S::auth};
constexpr StateKind s136[] = {S::auth};
constexpr StateKind s137[] = {S::auth};
constexpr StateKind s138[] = {S::auth};
// The device id is a signed 64-bit number, read with signed_number, while ids such as those of
// hosts and teams are text. Args::Value holds one alternative at a time, so the lookup in the body
// has to match the kind given here.
constexpr ArgSpec a139[] = {{"id", K::i64}};
constexpr StateKind s139[] = {S::auth};
constexpr StateKind s140[] = {S::app, S::auth};
constexpr StateKind s141[] = {S::auth};
constexpr StateKind s142[] = {S::auth};
constexpr ArgSpec a143[] = {{"settings", K::optional_json}};
constexpr StateKind s143[] = {S::vault, S::app, S::auth};
// enabled is the wanted result, not a toggle, so sending the same value twice asks for the same
// setting. logs_cloud_set takes its flag the same way.
constexpr ArgSpec a144[] = {{"enabled", K::boolean}};
constexpr StateKind s144[] = {S::vault, S::app};
constexpr ArgSpec a145[] = {{"removeLocal", K::boolean}};
constexpr StateKind s145[] = {S::vault, S::app};
constexpr StateKind s146[] = {S::vault, S::app, S::auth};
// An item is named by kind and id together. kind is plain text here, without a kind of its own
// such as lock_kind, so the table does not limit its values and an unknown one gets as far as the
// body.
constexpr ArgSpec a147[] = {{"kind", K::text}, {"id", K::text}, {"teamId", K::optional_text}};
constexpr StateKind s147[] = {S::app};
// team_access_check is the only team_ row that does not list auth; it works from vault and app.
constexpr StateKind s148[] = {S::vault, S::app};
constexpr ArgSpec a149[] = {{"teamId", K::text}, {"accept", K::boolean}};
constexpr StateKind s149[] = {S::vault, S::app, S::auth};
// before may be left out; optional_signed then returns no value, which keeps 0 usable as a real
// value.
constexpr ArgSpec a150[] = {{"teamId", K::text}, {"before", K::optional_i64}, {"itemId", K::optional_text}};
constexpr StateKind s150[] = {S::vault, S::app, S::auth};
constexpr ArgSpec a151[] = {{"teamId", K::text}, {"path", K::text}, {"lang", K::text}};
constexpr StateKind s151[] = {S::vault, S::app, S::auth};
constexpr ArgSpec a152[] = {{"name", K::text}};
constexpr StateKind s152[] = {S::vault, S::app, S::auth};
constexpr ArgSpec a153[] = {{"teamId", K::text}};
constexpr StateKind s153[] = {S::vault, S::app, S::auth};
// An invite may leave out both role and expiresAt. team_set_role requires its role in a158, while
// team_set_expiry still lets expiresAt be absent in a157, so a call can give no expiry there but
// has to name a role.
constexpr ArgSpec a154[] = {
    {"teamId", K::text}, {"email", K::text}, {"role", K::optional_text}, {"expiresAt", K::optional_i64}};
constexpr StateKind s154[] = {S::vault, S::app, S::auth};
// email is a required text, so it has to be sent even when myself is true.
constexpr ArgSpec a155[] = {{"teamId", K::text}, {"email", K::text}, {"myself", K::boolean}};
constexpr StateKind s155[] = {S::vault, S::app, S::auth};
constexpr ArgSpec a156[] = {{"teamId", K::text}, {"name", K::text}};
constexpr StateKind s156[] = {S::vault, S::app, S::auth};
constexpr ArgSpec a157[] = {{"teamId", K::text}, {"email", K::text}, {"expiresAt", K::optional_i64}};
constexpr StateKind s157[] = {S::vault, S::app, S::auth};
constexpr ArgSpec a158[] = {{"teamId", K::text}, {"email", K::text}, {"role", K::text}};
constexpr StateKind s158[] = {S::vault, S::app, S::auth};
constexpr StateKind s159[] = {S::app};
// Fetching and listing cloud logs use vault and auth besides app. logs_cloud_set and
// logs_cloud_status list app alone, so they do not depend on the other two being placed.
constexpr ArgSpec a160[] = {{"id", K::text}};
constexpr StateKind s160[] = {S::app, S::vault, S::auth};
constexpr StateKind s161[] = {S::app, S::vault, S::auth};
constexpr ArgSpec a162[] = {{"enabled", K::boolean}};
constexpr StateKind s162[] = {S::app};
constexpr StateKind s163[] = {S::app};
// Both delete rows list auth beside app, which logs_list, logs_read and logs_export do not.
constexpr ArgSpec a164[] = {{"id", K::text}};
constexpr StateKind s164[] = {S::app, S::auth};
constexpr StateKind s165[] = {S::app, S::auth};
constexpr ArgSpec a166[] = {{"id", K::text}, {"path", K::text}};
constexpr StateKind s166[] = {S::app};
constexpr StateKind s167[] = {S::app};
constexpr StateKind s168[] = {S::app};
constexpr ArgSpec a169[] = {{"id", K::text}};
constexpr StateKind s169[] = {S::app};
// regex and caseSensitive are required, so the table has no default way of matching; hostId is the
// only part of a search that may be left out.
constexpr ArgSpec a170[] = {
    {"query", K::text}, {"regex", K::boolean}, {"caseSensitive", K::boolean}, {"hostId", K::optional_text}};
constexpr StateKind s170[] = {S::app};
// enabled and days are both required, so a call that turns the logs off still has to send a number
// of days.
constexpr ArgSpec a171[] = {{"enabled", K::boolean}, {"days", K::u32}};
constexpr StateKind s171[] = {S::app};
constexpr StateKind s172[] = {S::app};
constexpr ArgSpec a173[] = {{"teamId", K::text}, {"all", K::boolean}};
constexpr StateKind s173[] = {S::app, S::auth};
// set has three cases: absent, false and true. optional_bool returns no value for the first, which
// leaves room for a call that asks for no change.
constexpr ArgSpec a174[] = {{"sessionId", K::text}, {"set", K::optional_bool}};
constexpr StateKind s174[] = {S::app};
// prompt and lang are required but output is not, so the body gets the prompt without any output
// when the page leaves it out.
constexpr ArgSpec a175[] = {
    {"sessionId", K::text}, {"prompt", K::text}, {"output", K::optional_text}, {"lang", K::text}};
constexpr StateKind s175[] = {S::app, S::auth};
constexpr ArgSpec a176[] = {{"sessionId", K::text}};
constexpr StateKind s176[] = {S::app};
constexpr ArgSpec a177[] = {{"hostId", K::text}, {"tool", K::text}};
constexpr StateKind s177[] = {S::app};
constexpr StateKind s178[] = {S::auth};
// command_dangers gets only the command text and declares no state, so a judgement that depends on
// the host or session would need another argument here.
constexpr ArgSpec a179[] = {{"command", K::text}};
constexpr ArgSpec a180[] = {{"sessionId", K::text}};
constexpr StateKind s180[] = {S::app};
// The caller chooses runId, as it does transferId, so multi_exec_cancel can name a run that is
// still going. timeoutSecs is the only u64 argument in the table. One onEvent channel serves all
// of hostIds, so the page can tell hosts apart only by what the events carry.
constexpr ArgSpec a181[] = {{"runId", K::text},
                            {"hostIds", K::text_list},
                            {"command", K::text},
                            {"timeoutSecs", K::u64},
                            {"onEvent", K::channel}};
constexpr StateKind s181[] = {S::app};
// Like agent_port_close, this row declares no state, so the run is not found through one. It
// answers while locked, so a run can be stopped then although none can be started.
constexpr ArgSpec a182[] = {{"runId", K::text}};
// import_apply receives its candidates from the page, so its input is the list the page sends,
// whatever an earlier scan returned.
constexpr ArgSpec a183[] = {{"items", K::candidate_list}};
constexpr StateKind s183[] = {S::app};
// The same single path comes with two different rules: import_csv_template answers while locked
// and lists no state, import_file refuses and lists app.
constexpr ArgSpec a184[] = {{"path", K::text}};
constexpr ArgSpec a185[] = {{"path", K::text}};
constexpr StateKind s185[] = {S::app};
constexpr StateKind s186[] = {S::app};
// These two belong to the last row. Lists for a row added at the end would be a188 and s188, with
// no renumbering.
constexpr ArgSpec a187[] = {{"creds", K::cloud_creds}};
constexpr StateKind s187[] = {S::app};

// Fields are given by position: name, mode, arguments, states, the page's method, lock rule and
// answer type. The last may be left out, which leaves the default of CommandRow. Method names
// repeat, with close and write used four times and resize three, so only the first field
// identifies a command. The rows are not sorted by name, and the lookup does not need them to be.
constexpr CommandRow rows[] = {
    {"auth_cancel", Mode::sync, {}, s0, "authCancel", L::answers},
    {"auth_status", Mode::sync, {}, s1, "authStatus", L::answers, "AuthStatus"},
    {"delete_group", Mode::inline_body, a2, s2, "deleteGroup", L::refuses},
    // Changing the trust store while locked would let anyone at the computer drop a host's
    // known key and accept a new one.
    {"forget_host_key", Mode::inline_body, a3, s3, "forgetHostKey", L::refuses},
    {"host_reveal_secret", Mode::async, a4, s4, "hostRevealSecret", L::refuses},
    {"list_groups", Mode::inline_body, {}, s5, "listGroups", L::answers, "GroupRow[]"},
    {"list_hosts", Mode::inline_body, {}, s6, "listHosts", L::refuses, "HostRow[]"},
    {"lock_change", Mode::sync, a7, s7, "lockChange", L::answers, "LockAttempt"},
    {"lock_disable", Mode::sync, a8, s8, "lockDisable", L::answers, "LockAttempt"},
    {"lock_engage", Mode::sync, {}, s9, "lockEngage", L::answers},
    {"lock_reset_google", Mode::async, {}, s10, "lockResetGoogle", L::answers},
    {"lock_set_auto", Mode::sync, a11, s11, "lockSetAuto", L::answers},
    {"lock_setup", Mode::sync, a12, s12, "lockSetup", L::refuses},
    {"lock_status", Mode::sync, {}, s13, "lockStatus", L::answers, "LockStatus"},
    {"lock_unlock", Mode::sync, a14, s14, "lockUnlock", L::answers, "LockAttempt"},
    {"lock_wipe", Mode::async, {}, s15, "lockWipe", L::answers},
    {"open_hubra", Mode::sync, {}, {}, "openHubra", L::answers},
    {"open_url", Mode::inline_body, a17, {}, "openUrl", L::answers},
    {"proxy_command_trust", Mode::inline_body, a18, s18, "proxyCommandTrust", L::refuses},
    {"save_host", Mode::async, a19, s19, "saveHost", L::refuses, "HostRow"},
    {"secret_reminder_dismiss", Mode::inline_body, a20, s20, "secretReminderDismiss", L::refuses},
    {"sftp_cancel", Mode::sync, a21, s21, "sftpCancel", L::answers},
    {"ssh_auth_respond", Mode::inline_body, a22, s22, "sshAuthRespond", L::answers},
    {"trust_host_key", Mode::inline_body, a23, s23, "trustHostKey", L::answers},
    // The window can be moved and closed while the lock screen shows.
    {"window_close", Mode::sync, {}, s24, "windowClose", L::answers},
    {"window_minimize", Mode::sync, {}, s25, "windowMinimize", L::answers},
    {"window_start_drag", Mode::sync, {}, s26, "windowStartDrag", L::answers},
    {"window_toggle_maximize", Mode::inline_body, {}, s27, "windowToggleMaximize", L::answers},
    {"font_data", Mode::sync, a28, s28, "fontData", L::answers},
    {"font_delete", Mode::sync, a29, s29, "fontDelete", L::answers},
    {"font_import", Mode::async, a30, s30, "fontImport", L::answers},
    {"fonts_list", Mode::sync, {}, s31, "fontsList", L::answers},
    {"update_check", Mode::async, {}, s32, "updateCheck", L::answers},
    {"update_install", Mode::async, a33, s33, "updateInstall", L::refuses},
    {"delete_host", Mode::async, a34, s34, "deleteHost", L::refuses},
    {"delete_note", Mode::sync, a35, s35, "deleteNote", L::refuses},
    {"delete_snippet", Mode::sync, a36, s36, "deleteSnippet", L::refuses},
    {"delete_variable", Mode::sync, a37, s37, "deleteVariable", L::refuses},
    {"host_set_notes", Mode::sync, a38, s38, "hostSetNotes", L::refuses, "HostRow"},
    {"list_notes", Mode::sync, {}, s39, "listNotes", L::refuses, "NoteRow[]"},
    {"list_snippets", Mode::sync, {}, s40, "listSnippets", L::refuses, "SnippetRow[]"},
    {"list_variables", Mode::sync, {}, s41, "listVariables", L::refuses, "VariableRow[]"},
    {"reorder_hosts", Mode::sync, a42, s42, "reorderHosts", L::refuses},
    {"save_group", Mode::sync, a43, s43, "saveGroup", L::refuses, "GroupRow"},
    {"save_note", Mode::sync, a44, s44, "saveNote", L::refuses, "NoteRow"},
    // A locked window must not change synced items.
    {"save_snippet", Mode::sync, a45, s45, "saveSnippet", L::refuses, "SnippetRow"},
    {"save_variable", Mode::sync, a46, s46, "saveVariable", L::refuses, "VariableRow"},
    {"secret_reminders", Mode::sync, {}, s47, "secretReminders", L::refuses, "SecretReminderRow[]"},
    {"agent_info", Mode::async, {}, {}, "agentInfo", L::answers},
    {"history_accept", Mode::async, a49, s49, "historyAccept", L::refuses},
    {"session_commands", Mode::async, a50, s50, "sessionCommands", L::refuses},
    {"session_cwd", Mode::async, a51, s51, "sessionCwd", L::answers},
    {"session_history", Mode::async, a52, s52, "sessionHistory", L::refuses},
    {"session_paste_password", Mode::async, a53, s53, "sessionPastePassword", L::refuses},
    {"session_resources", Mode::async_dispatcher, a54, s54, "sessionResources", L::refuses},
    {"ssh_close", Mode::async, a55, s55, "close", L::answers},
    {"ssh_conn_info", Mode::async, a56, s56, "sshConnInfo", L::answers},
    {"ssh_connect", Mode::async, a57, s57, "connect", L::refuses, "string"},
    {"ssh_probe", Mode::async, a58, s58, "probe", L::answers},
    {"ssh_resize", Mode::async, a59, s59, "resize", L::answers},
    {"ssh_write", Mode::async, a60, s60, "write", L::refuses},
    {"local_close", Mode::sync, a61, s61, "close", L::answers},
    {"local_open", Mode::async, a62, s62, "localOpen", L::refuses, "string"},
    {"local_resize", Mode::sync, a63, s63, "resize", L::answers},
    {"local_shells", Mode::async, {}, {}, "localShells", L::answers},
    {"local_write", Mode::async, a65, s65, "write", L::refuses},
    {"serial_break", Mode::async, a66, s66, "serialBreak", L::refuses},
    {"serial_close", Mode::sync, a67, s67, "close", L::answers},
    {"serial_open", Mode::async, a68, s68, "serialOpen", L::refuses, "string"},
    {"serial_ports", Mode::async, {}, {}, "serialPorts", L::answers},
    {"serial_write", Mode::async, a70, s70, "write", L::refuses},
    {"telnet_break", Mode::sync, a71, s71, "telnetBreak", L::refuses},
    {"telnet_close", Mode::sync, a72, s72, "close", L::answers},
    {"telnet_open", Mode::async, a73, s73, "telnetOpen", L::refuses, "string"},
    {"telnet_resize", Mode::sync, a74, s74, "resize", L::answers},
    {"telnet_write", Mode::sync, a75, s75, "write", L::refuses},
    {"editors_list", Mode::sync, {}, {}, "editorsList", L::answers},
    {"local_fs_home", Mode::sync, {}, {}, "localFsHome", L::refuses},
    {"local_fs_list", Mode::sync, a78, {}, "localFsList", L::refuses},
    {"paste_clipboard_image", Mode::async, a79, s79, "pasteClipboardImage", L::refuses},
    {"paste_files", Mode::async, a80, s80, "pasteFiles", L::refuses},
    {"sftp_copy", Mode::async, a81, s81, "sftpCopy", L::refuses},
    {"sftp_delete", Mode::async, a82, s82, "sftpDelete", L::refuses},
    {"sftp_download", Mode::async_dispatcher, a83, s83, "sftpDownload", L::refuses},
    {"sftp_download_to", Mode::async, a84, s84, "sftpDownloadTo", L::refuses},
    {"sftp_edit_open", Mode::async, a85, s85, "sftpEditOpen", L::refuses},
    {"sftp_edit_reveal", Mode::sync, a86, s86, "sftpEditReveal", L::refuses},
    {"sftp_edit_save", Mode::sync, a87, s87, "sftpEditSave", L::refuses},
    {"sftp_edit_stop", Mode::sync, a88, s88, "sftpEditStop", L::answers},
    {"sftp_home", Mode::async, a89, s89, "sftpHome", L::answers},
    {"sftp_list", Mode::async, a90, s90, "sftpList", L::refuses},
    {"sftp_mkdir", Mode::async, a91, s91, "sftpMkdir", L::refuses},
    {"sftp_rename", Mode::async, a92, s92, "sftpRename", L::refuses},
    {"sftp_upload", Mode::async, a93, s93, "sftpUpload", L::refuses},
    {"cert_info", Mode::sync, a94, {}, "certInfo", L::refuses},
    {"host_ca_add", Mode::sync, a95, s95, "hostCaAdd", L::refuses},
    {"host_ca_openssh", Mode::sync, {}, s96, "hostCaOpenssh", L::refuses},
    {"host_ca_remove", Mode::sync, a97, s97, "hostCaRemove", L::refuses},
    {"host_cas_list", Mode::sync, {}, s98, "hostCasList", L::refuses},
    {"host_certs", Mode::async, {}, s99, "hostCerts", L::refuses},
    {"key_enable_for_host", Mode::async, a100, s100, "keyEnableForHost", L::refuses},
    {"key_file_info", Mode::sync, a101, {}, "keyFileInfo", L::answers},
    {"key_info", Mode::sync, {}, s102, "keyInfo", L::answers},
    {"known_host_remove", Mode::sync, a103, s103, "knownHostRemove", L::refuses},
    {"known_hosts_list", Mode::sync, {}, s104, "knownHostsList", L::refuses},
    {"ssh_key_defaults", Mode::sync, a105, {}, "sshKeyDefaults", L::answers},
    {"ssh_key_generate", Mode::async, a106, {}, "sshKeyGenerate", L::refuses},
    {"ssh_key_install", Mode::async, a107, s107, "sshKeyInstall", L::refuses},
    {"ssh_key_reveal", Mode::sync, a108, s108, "sshKeyReveal", L::refuses},
    {"ssh_keys_list", Mode::sync, {}, s109, "sshKeysList", L::refuses},
    {"agent_port_close", Mode::sync, a110, {}, "agentPortClose", L::answers},
    {"agent_port_open", Mode::async, a111, s111, "agentPortOpen", L::refuses},
    {"delete_tunnel", Mode::sync, a112, s112, "deleteTunnel", L::refuses},
    {"hosts_reach", Mode::async, a113, s113, "hostsReach", L::refuses},
    {"list_tunnels", Mode::sync, {}, s114, "listTunnels", L::refuses},
    {"route_check", Mode::async, a115, s115, "routeCheck", L::refuses},
    {"save_tunnel", Mode::sync, a116, s116, "saveTunnel", L::refuses},
    {"tunnel_links_probe", Mode::async, {}, s117, "tunnelLinksProbe", L::answers},
    {"tunnel_start", Mode::async, a118, s118, "tunnelStart", L::refuses},
    {"tunnel_status", Mode::sync, {}, s119, "tunnelStatus", L::answers},
    {"tunnel_stop", Mode::sync, a120, s120, "tunnelStop", L::answers},
    {"backup_export", Mode::async, a121, s121, "backupExport", L::refuses},
    {"backup_inspect", Mode::async, a122, {}, "backupInspect", L::refuses},
    {"backup_restore", Mode::async, a123, s123, "backupRestore", L::refuses},
    {"password_strength", Mode::sync, a124, {}, "passwordStrength", L::answers},
    {"save_recovery_file", Mode::sync, a125, {}, "saveRecoveryFile", L::answers},
    {"vault_change_password", Mode::async, a126, s126, "vaultChangePassword", L::answers},
    {"vault_create", Mode::async, a127, s127, "vaultCreate", L::answers},
    {"vault_lock", Mode::sync, {}, s128, "vaultLock", L::answers},
    {"vault_new_recovery", Mode::async, {}, s129, "vaultNewRecovery", L::answers},
    {"vault_probe", Mode::async, {}, s130, "vaultProbe", L::answers},
    {"vault_recover", Mode::async, a131, s131, "vaultRecover", L::answers},
    {"vault_status", Mode::sync, {}, s132, "vaultStatus", L::answers},
    {"vault_unlock", Mode::async, a133, s133, "vaultUnlock", L::answers},
    {"account_delete", Mode::async, a134, s134, "accountDelete", L::answers},
    {"auth_login", Mode::async, {}, s135, "authLogin", L::answers},
    {"auth_logout", Mode::async, {}, s136, "authLogout", L::answers},
    {"auth_ping", Mode::async, {}, s137, "authPing", L::answers},
    {"auth_revoke_all", Mode::async, {}, s138, "authRevokeAll", L::answers},
    {"device_revoke", Mode::async, a139, s139, "deviceRevoke", L::answers},
    {"devices_check", Mode::async, {}, s140, "devicesCheck", L::refuses},
    {"devices_list", Mode::async, {}, s141, "devicesList", L::answers},
    {"devices_revoke_others", Mode::async_dispatcher, {}, s142, "devicesRevokeOthers", L::answers},
    {"sync_now", Mode::async, a143, s143, "syncNow", L::answers},
    {"sync_set_enabled", Mode::sync, a144, s144, "syncSetEnabled", L::answers},
    {"sync_sign_out", Mode::sync, a145, s145, "syncSignOut", L::answers},
    {"vault_reset_remote", Mode::async, {}, s146, "vaultResetRemote", L::answers},
    {"move_to_team", Mode::sync, a147, s147, "moveToTeam", L::refuses},
    {"team_access_check", Mode::async, {}, s148, "teamAccessCheck", L::answers},
    {"team_answer_invite", Mode::async, a149, s149, "teamAnswerInvite", L::answers},
    {"team_audit", Mode::async, a150, s150, "teamAudit", L::answers},
    {"team_audit_export", Mode::async, a151, s151, "teamAuditExport", L::answers},
    {"team_create", Mode::async, a152, s152, "teamCreate", L::answers},
    {"team_delete", Mode::async, a153, s153, "teamDelete", L::answers},
    {"team_invite", Mode::async, a154, s154, "teamInvite", L::answers},
    {"team_remove_member", Mode::async, a155, s155, "teamRemoveMember", L::answers},
    {"team_rename", Mode::async, a156, s156, "teamRename", L::answers},
    {"team_set_expiry", Mode::async, a157, s157, "teamSetExpiry", L::answers},
    {"team_set_role", Mode::async, a158, s158, "teamSetRole", L::answers},
    {"teams_view", Mode::sync, {}, s159, "teamsView", L::answers},
    {"logs_cloud_fetch", Mode::async, a160, s160, "logsCloudFetch", L::refuses},
    {"logs_cloud_list", Mode::async, {}, s161, "logsCloudList", L::refuses},
    {"logs_cloud_set", Mode::sync, a162, s162, "logsCloudSet", L::refuses},
    {"logs_cloud_status", Mode::sync, {}, s163, "logsCloudStatus", L::answers},
    {"logs_delete", Mode::async, a164, s164, "logsDelete", L::refuses},
    {"logs_delete_all", Mode::async, {}, s165, "logsDeleteAll", L::refuses},
    {"logs_export", Mode::sync, a166, s166, "logsExport", L::refuses},
    {"logs_list", Mode::async, {}, s167, "logsList", L::refuses},
    {"logs_open_folder", Mode::sync, {}, s168, "logsOpenFolder", L::refuses},
    {"logs_read", Mode::async, a169, s169, "logsRead", L::refuses},
    {"logs_search", Mode::async, a170, s170, "logsSearch", L::refuses},
    {"logs_set", Mode::async, a171, s171, "logsSet", L::refuses},
    {"logs_status", Mode::sync, {}, s172, "logsStatus", L::answers},
    {"team_logs_visibility", Mode::async_dispatcher, a173, s173, "teamLogsVisibility", L::refuses},
    {"agent_hooks", Mode::async, a174, s174, "agentHooks", L::refuses},
    {"ai_command", Mode::async, a175, s175, "aiCommand", L::refuses},
    {"ai_detect", Mode::async, a176, s176, "aiDetect", L::refuses},
    {"ai_install_command", Mode::sync, a177, s177, "aiInstallCommand", L::refuses},
    {"ai_status", Mode::async, {}, s178, "aiStatus", L::answers},
    {"command_dangers", Mode::sync, a179, {}, "commandDangers", L::answers},
    {"containers_list", Mode::async, a180, s180, "containersList", L::refuses},
    {"multi_exec", Mode::async, a181, s181, "multiExec", L::refuses},
    {"multi_exec_cancel", Mode::sync, a182, {}, "multiExecCancel", L::answers},
    {"import_apply", Mode::sync, a183, s183, "importApply", L::refuses},
    {"import_csv_template", Mode::sync, a184, {}, "importCsvTemplate", L::answers},
    {"import_file", Mode::async, a185, s185, "importFile", L::refuses},
    {"import_scan", Mode::async, {}, s186, "importScan", L::refuses},
    {"import_cloud", Mode::async, a187, s187, "importCloud", L::refuses},
};

}  // namespace

// The span covers a constexpr array with static storage, so it stays valid for the whole run and
// can be used while other files initialise their globals. Its length, 188, comes from the array
// and needs no separate count.
std::span<const CommandRow> command_table() { return rows; }

// Looks a name up in the table it is handed, so a caller can pass rows of its own. The result
// points into that table and is valid only as long as the table's storage. The comparison is
// exact: the method name sftpList does not find the row sftp_list.
const CommandRow* command_row(std::span<const CommandRow> table, std::string_view name) {
  // A straight scan, at most 188 comparisons in the built-in table. It stops at the first match,
  // so a second row with the same name would not be found.
  for (const CommandRow& row : table)
    if (row.name == name) return &row;
  // Null means that no row has this name, so callers must test the result before reading it.
  return nullptr;
}

}  // namespace zarn
