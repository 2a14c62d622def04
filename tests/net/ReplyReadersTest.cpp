// The reply readers: each key is found on its own (by prefix, depth first),
// only the fields whose keys are found are written, and every element of a
// list starts from a fresh record.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "net/JsonReader.h"
#include "net/ReplyReaders.h"
#include "store/ShareInfo.h"

namespace {

// Owns one parsed tree for a test case. The constructor expects JsonReader::parse to return 1 and
// adds the input text to the failure message. The destructor frees the tree with freeTree. Copying
// is deleted so that two objects never free the same root.
struct Parsed {
    explicit Parsed(const std::string& text) {
        const int result = JsonReader::parse(text, root);
        EXPECT_EQ(result, 1) << text;
    }
    ~Parsed() { JsonReader::freeTree(root); }
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;

    // The value of the root's "result" member.
    const JsonNode* result() const {
        // findLabel returns the label node, and the value sits under it as its child. When the
        // label is missing this returns null, which the list readers must treat as reading
        // nothing.
        const JsonNode* label = JsonReader::findLabel(root, "result");
        return label ? label->child() : nullptr;
    }

    JsonNode* root = nullptr;
};

// An object written from members, in the given order.
using Members = std::vector<std::pair<std::string, std::string>>;

// Keys and values go in exactly as given, with no escaping. Each value must therefore already be
// valid JSON text. For example, {{"a","1"},{"b","\"x\""}} becomes {"a":1,"b":"x"}.
std::string object(const Members& members) {
    std::string text = "{";
    for (const auto& [key, value] : members) {
        // A size above 1 means the opening brace is already followed by a member, so a comma is
        // needed before the next one.
        if (text.size() > 1) text += ',';
        text += '"' + key + "\":" + value;
    }
    return text + "}";
}

// Every key of a listing entry, short keys before the longer keys they prefix.
const Members kFullEntry = {
    {"name", R"("\/report.txt")"},
    {"diskPath", R"("/docs/report.txt")"},
    {"folder", "false"},
    {"size", "123456789012"},
    {"createTime", R"("2020-01-02 03:04:05")"},
    {"modifyTime", R"("2021-02-03 04:05:06")"},
    {"visitTime", R"("2022-03-04 05:06:07")"},
    {"property", R"("p")"},
    {"extractionCode", R"("x1")"},
    {"share", "1"},
    {"sharedId", R"("s9")"},
    {"sharedfileremark", R"("remark")"},
    {"sharedTime", R"("2019-01-01")"},
    {"fileOwner", R"("alice")"},
    {"fileOwnerId", R"("42")"},
    {"fileType", "3"},
    {"vsesionNumber", R"("17")"},
    {"downloadcount", "5"},
    {"ispause", "true"},
    {"link", "true"},
    {"linkId", R"("L1")"},
    {"localPaths", R"("MYDOC\/x")"},
};

// SCOPED_TRACE prints the JSON text on every failure, which shows whether the forward or the
// shuffled order failed.
void expectFullEntry(const FileNode& e, const std::string& order) {
    SCOPED_TRACE(order);
    EXPECT_EQ(e.name, "/report.txt");
    EXPECT_EQ(e.diskPath, "/docs/report.txt");
    // entryPath is expected to equal diskPath here even though the JSON has no key of that name.
    EXPECT_EQ(e.entryPath, "/docs/report.txt");
    EXPECT_FALSE(e.folder);
    // This value is larger than 32 bits, so it checks that size is read at full 64-bit width.
    EXPECT_EQ(e.size, 123456789012LL);
    EXPECT_EQ(e.createTime, "2020-01-02 03:04:05");
    EXPECT_EQ(e.modifyTime, "2021-02-03 04:05:06");
    EXPECT_EQ(e.visitTime, "2022-03-04 05:06:07");
    EXPECT_EQ(e.property, "p");
    EXPECT_EQ(e.extractionCode, "x1");
    EXPECT_EQ(e.share, 1);
    EXPECT_EQ(e.sharedId, "s9");
    EXPECT_EQ(e.sharedfileremark, "remark");
    EXPECT_EQ(e.sharedTime, "2019-01-01");
    EXPECT_EQ(e.fileOwner, "alice");
    EXPECT_EQ(e.fileOwnerId, "42");
    EXPECT_EQ(e.fileType, 3);
    EXPECT_EQ(e.vsesionNumber, "17");
    EXPECT_EQ(e.downloadcount, 5);
    EXPECT_TRUE(e.ispause);
    EXPECT_TRUE(e.link);
    EXPECT_EQ(e.linkId, "L1");
    EXPECT_EQ(e.localPaths, "MYDOC/x");  // escapes undone
}

// The readers find a key by prefix, and a short key would match a longer label that came before
// it. Reversing the keys therefore only gives a valid order once each short key is moved back
// ahead of the longer keys it prefixes.
TEST(ReadFileNode, ReadsEveryKeyInAnyOrderWhereNoKeyPrefixesAnEarlierOne) {
    // Forward order, and with the keys that no other key prefixes reversed.
    Members shuffled = kFullEntry;
    std::reverse(shuffled.begin(), shuffled.end());
    // Restore the short-before-long pairs that the reversal swapped.
    auto moveBefore = [&](const std::string& shortKey, const std::string& longKey) {
        auto s = std::find_if(shuffled.begin(), shuffled.end(), [&](auto& m) { return m.first == shortKey; });
        auto l = std::find_if(shuffled.begin(), shuffled.end(), [&](auto& m) { return m.first == longKey; });
        // Swapping the two pairs puts the short key in the earlier slot. When the short key
        // already comes first, the order is left as it was.
        if (l < s) std::iter_swap(s, l);
    };
    moveBefore("share", "sharedId");
    moveBefore("share", "sharedfileremark");
    moveBefore("share", "sharedTime");
    moveBefore("fileOwner", "fileOwnerId");
    moveBefore("link", "linkId");
    // Both orders must give the same record. This shows that, apart from the prefix rule, the
    // position of a key does not matter.
    for (const Members& members : {kFullEntry, shuffled}) {
        Parsed parsed(object(members));
        FileNode entry;
        readFileNode(parsed.root, entry, true);
        expectFullEntry(entry, object(members));
    }
}

// With byName set, the name comes from "name"; otherwise it comes from "diskPath". When the chosen
// key is missing, the name is left unchanged, here as "kept". A null value gives empty text.
TEST(ReadFileNode, NameComesFromNameOrFromDiskPath) {
    struct Case {
        std::string json;
        bool byName;
        std::string name;
    };
    const Case cases[] = {
        {R"({"name":"\/a","diskPath":"/d/a"})", true, "/a"},
        {R"({"name":"\/a\/b"})", true, "/a/b"},  // every escape undone
        {R"({"name":"plain"})", true, "plain"},
        {R"({"name":"\/a","diskPath":"/d/a"})", false, "/d/a"},
        {R"({"diskPath":"\/d\/a"})", false, "/d/a"},
        {R"({"diskPath":"/d/a"})", true, "kept"},  // byName without "name"
        {R"({"name":"n"})", false, "kept"},        // by disk path without "diskPath"
        {R"({"name":null})", true, ""},
    };
    for (const Case& c : cases) {
        Parsed parsed(c.json);
        FileNode entry;
        entry.name = "kept";
        readFileNode(parsed.root, entry, c.byName);
        EXPECT_EQ(entry.name, c.name) << c.json << " byName " << c.byName;
    }
}

// A name is what the server means: JSON's escapes undone, so it equals the
// name of the local file and of its state row. An escape JSON does not know,
// or half a surrogate pair, leaves the text as written (its backslash then
// makes the name one the client refuses).
TEST(ReadFileNode, NamesAreReadWithTheirEscapesUndone) {
    // Each case pairs the raw JSON with the exact bytes expected. A surrogate pair becomes one
    // four-byte UTF-8 character. Raw UTF-8 passes through unchanged. A lone high or low surrogate
    // keeps its backslash and hex digits as written.
    struct Case {
        std::string json;
        std::string name;
    };
    const Case cases[] = {
        {R"({"name":"/q\"uote\".txt"})", "/q\"uote\".txt"},
        {R"({"name":"/back\\slash"})", "/back\\slash"},
        {R"({"name":"/a\tb\nc\rd\be\ff"})", "/a\tb\nc\rd\be\ff"},
        {R"({"name":"/\u00e9t\u00E9 \u4e2d \ud83d\ude00"})", "/\xc3\xa9t\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80"},
        {"{\"name\":\"/raw \xe4\xb8\xad stays\"}", "/raw \xe4\xb8\xad stays"},
        {R"({"name":"/lone \ud83d high"})", "/lone \\ud83d high"},
        {R"({"name":"/lone \ude00 low"})", "/lone \\ude00 low"},
    };
    for (const Case& c : cases) {
        Parsed parsed(c.json);
        FileNode entry;
        readFileNode(parsed.root, entry, true);
        EXPECT_EQ(entry.name, c.name) << c.json;
    }
    // The share reader undoes escapes in the same way for every text field it reads: the id, path,
    // alias and owner.
    Parsed share(R"({"sharedId":"\/s1","path":"/alice/\"Q\"","sharedAlias":"\"Q\"","owner":"a\\b"})");
    ShareInfo info;
    readShareInfo(share.root, info, 0);
    EXPECT_EQ(info.shareId, "/s1");
    EXPECT_EQ(info.path, "/alice/\"Q\"");
    EXPECT_EQ(info.shareName, "\"Q\"");
    EXPECT_EQ(info.owner, "a\\b");
}

// Each key takes the first label that starts with it, so every longer key is placed before its
// short prefix. "share" reads the text "2020-05-06" as the number 2020. link is set to true first,
// to show that finding "linkId" overwrites it with false.
TEST(ReadFileNode, KeysThatArePrefixesTakeTheFirstMatchingLabel) {
    Parsed parsed(R"({"sharedTime":"2020-05-06","fileOwnerId":"42","linkId":"L7","share":1,"fileOwner":"bob"})");
    FileNode entry;
    entry.link = true;
    readFileNode(parsed.root, entry, true);
    EXPECT_EQ(entry.share, 2020);      // "share" found "sharedTime"
    EXPECT_EQ(entry.fileOwner, "42");  // "fileOwner" found "fileOwnerId"
    EXPECT_FALSE(entry.link);          // "link" found "linkId": not the literal true
    EXPECT_EQ(entry.linkId, "L7");
    EXPECT_EQ(entry.sharedTime, "2020-05-06");
}

// readFileNode searches depth first, so keys nested inside "result" are still found. The preset
// fields have no matching key, so they must keep their values.
TEST(ReadFileNode, MissingKeysKeepTheRecordsValues) {
    FileNode entry;
    entry.name = "n";
    entry.folder = true;
    entry.size = 9;
    entry.vsesionNumber = "v";
    entry.link = true;
    entry.groupId = "g";
    Parsed parsed(R"({"errorCode":0,"result":{"modifyTime":"t","sharedId":null}})");
    readFileNode(parsed.root, entry, false);
    EXPECT_EQ(entry.modifyTime, "t");  // found inside "result"
    EXPECT_EQ(entry.sharedId, "");     // null gives empty text
    EXPECT_EQ(entry.name, "n");
    EXPECT_TRUE(entry.folder);
    EXPECT_EQ(entry.size, 9);
    EXPECT_EQ(entry.vsesionNumber, "v");
    EXPECT_TRUE(entry.link);
    EXPECT_EQ(entry.groupId, "g");
}

// The tree reader uses its own keys: "id" goes to entryPath, "isfolder" to folder and "text" to
// name. size is preset to 5 to show that fields outside these keys are not touched.
TEST(ReadFileTreeNode, ReadsIdIsfolderAndText) {
    Parsed parsed(R"({"text":"docs","isfolder":true,"id":"/docs"})");
    FileNode entry;
    entry.size = 5;
    readFileTreeNode(parsed.root, entry);
    EXPECT_EQ(entry.entryPath, "/docs");
    EXPECT_TRUE(entry.folder);
    EXPECT_EQ(entry.name, "docs");
    EXPECT_EQ(entry.size, 5);
}

// The first reply sets only userId and active. email and versionMaxNum are preset to show that
// absent keys keep their old values.
TEST(ReadUserInfo, ReadsTheAccountFromTheReplyRoot) {
    UserInfo info;
    info.email = "old@example.org";
    info.versionMaxNum = 4;
    Parsed parsed(R"({"errorCode":0,"result":{"userId":7,"active":true}})");
    readUserInfo(parsed.root, info);
    EXPECT_EQ(info.userId, 7);
    EXPECT_TRUE(info.active);
    EXPECT_EQ(info.email, "old@example.org");
    EXPECT_EQ(info.versionMaxNum, 4);

    // The second reply gives every field in one object. It checks large values such as usedSpace
    // above 32 bits and a userId sent as text.
    Parsed full(R"({"errorCode":0,"result":{"realName":"Al","fenwixUploadFilesize":2048,"versionMaxNum":5,)"
                R"("uploadTrafficLimit":-1,"downloadTrafficLimit":102400,"hardLimit":10240,)"
                R"("usedSpace":5368709120,"userId":"4294967295","rootPath":"\/","isAdmin":true,"active":false,)"
                R"("email":"a@b","password":"p","userName":"al","fullName":"Al Smith"}})");
    readUserInfo(full.root, info);
    EXPECT_EQ(info.fullName, "Al Smith");
    EXPECT_EQ(info.userName, "al");
    EXPECT_EQ(info.password, "p");
    EXPECT_EQ(info.email, "a@b");
    EXPECT_FALSE(info.active);
    EXPECT_TRUE(info.isAdmin);
    EXPECT_EQ(info.rootPath, "/");  // escapes undone
    EXPECT_EQ(info.userId, -1);     // unsigned 32-bit kept in an int
    EXPECT_EQ(info.usedSpace, 5368709120LL);
    EXPECT_EQ(info.hardLimit, 10240);  // MiB
    // hardLimit is in MiB, and the byte count is 10240 * 1048576 = 10737418240.
    EXPECT_EQ(info.hardLimitBytes(), 10737418240LL);
    EXPECT_EQ(info.downloadTrafficLimit, 102400);
    EXPECT_EQ(info.uploadTrafficLimit, -1);
    EXPECT_EQ(info.versionMaxNum, 5);
    EXPECT_EQ(info.realName, "Al");
    EXPECT_EQ(info.fenwixUploadFilesize, 2048);
}

// Several JSON keys differ from the field names: sharedId becomes shareId, sharedAlias shareName,
// limists limit, continues continueFlag and ispause pauseFlag.
TEST(ReadShareInfo, ReadsEveryField) {
    Parsed parsed(R"({"sharedId":"\/12","userId":"7","owner":"bob","path":"/docs/team","sharedAlias":"Team",)"
                  R"("remark":"r","limists":1,"continues":2,"ispause":1,"createDate":"2020","fileType":0})");
    ShareInfo share;
    readShareInfo(parsed.root, share);
    EXPECT_EQ(share.shareId, "/12");
    EXPECT_EQ(share.userId, "7");
    EXPECT_EQ(share.owner, "bob");
    EXPECT_EQ(share.path, "/docs/team");
    EXPECT_EQ(share.shareName, "Team");
    EXPECT_EQ(share.remark, "r");
    EXPECT_EQ(share.limit, 1);
    EXPECT_EQ(share.continueFlag, 2);
    EXPECT_EQ(share.pauseFlag, 1);
    EXPECT_EQ(share.createDate, "2020");
    EXPECT_EQ(share.fileType, 0);
}

// The share name is the part of "path" after its last slash. With no slash, the name stays as it
// was; a path ending in a slash gives an empty name. The owner becomes "owner@ownerGroup" only
// when the group is not empty. When "ownerGroup" comes first, "owner" matches it by prefix, which
// gives "sales@sales".
TEST(ReadShareInfo, NameAndOwnerRules) {
    struct Case {
        std::string json;
        std::string shareName;
        std::string owner;
        std::string ownerGroup;
    };
    const Case cases[] = {
        {R"({"path":"/docs/team"})", "team", "was", "wasGroup"},
        {R"({"path":"team"})", "wasName", "was", "wasGroup"},  // no "/": the name stays
        {R"({"path":"/docs/"})", "", "was", "wasGroup"},
        {R"({"owner":"bob","ownerGroup":"sales"})", "wasName", "bob@sales", "sales"},
        {R"({"owner":"bob","ownerGroup":""})", "wasName", "bob", ""},
        {R"({"ownerGroup":"sales","owner":"bob"})", "wasName", "sales@sales", "sales"},  // "owner" finds "ownerGroup"
        {R"({"owner":"bob"})", "wasName", "bob", "wasGroup"},
        {R"({"ispause":true})", "wasName", "was", "wasGroup"},
    };
    for (const Case& c : cases) {
        ShareInfo share;
        share.shareName = "wasName";
        share.owner = "was";
        share.ownerGroup = "wasGroup";
        Parsed parsed(c.json);
        readShareInfo(parsed.root, share);
        EXPECT_EQ(share.shareName, c.shareName) << c.json;
        EXPECT_EQ(share.owner, c.owner) << c.json;
        EXPECT_EQ(share.ownerGroup, c.ownerGroup) << c.json;
        // A boolean "ispause" is not read as a number, so the default of 0 stays.
        EXPECT_EQ(share.pauseFlag, 0) << c.json;  // "ispause" is read as a number
    }
}

TEST(ReadHistoryVersion, ReadsEveryField) {
    Parsed parsed(R"({"versionFilePath":"\/v\/3","size":4294967296,"creator":"al","versionTime":"t","number":"3",)"
                  R"("fileName":"a.txt"})");
    HistoryVersion version;
    readHistoryVersion(parsed.root, version);
    EXPECT_EQ(version.fileName, "a.txt");
    EXPECT_EQ(version.number, "3");
    EXPECT_EQ(version.versionTime, "t");
    EXPECT_EQ(version.creator, "al");
    EXPECT_EQ(version.size, 4294967296LL);
    EXPECT_EQ(version.versionFilePath, "/v/3");  // escapes undone
}

// displayName is built as name(serial), even when both parts are empty. That is why an object
// without those keys gives "()".
TEST(ReadShareGroupInfo, DisplayNameIsAlwaysSet) {
    ShareGroupInfo group;
    Parsed parsed(R"({"admin":true,"groupSerialNum":"G7","createdDate":"d","shareGroupId":"9","name":"Sales"})");
    readShareGroupInfo(parsed.root, group);
    EXPECT_EQ(group.name, "Sales");
    EXPECT_EQ(group.shareGroupId, "9");
    EXPECT_EQ(group.createdDate, "d");
    EXPECT_EQ(group.groupSerialNum, "G7");
    EXPECT_TRUE(group.admin);
    EXPECT_EQ(group.displayName, "Sales(G7)");

    ShareGroupInfo empty;
    Parsed none(R"({"other":1})");
    readShareGroupInfo(none.root, empty);
    EXPECT_EQ(empty.displayName, "()");
}

// readMessageInfo returns a new record, so keys it does not find give empty text. The content also
// goes through cleanMessageText.
TEST(ReadMessageInfo, CleansTheContent) {
    Parsed parsed(R"({"title":"T","senderName":"S","sendDate":"D","messageId":"M",)"
                  R"("content":"a\/b\\c\"d"})");
    const MessageInfo info = readMessageInfo(parsed.root);
    EXPECT_EQ(info.content, "a/bc\"d");
    EXPECT_EQ(info.messageId, "M");
    EXPECT_EQ(info.sendDate, "D");
    EXPECT_EQ(info.senderName, "S");
    EXPECT_EQ(info.title, "T");

    Parsed none(R"({"x":1})");
    const MessageInfo fresh = readMessageInfo(none.root);
    EXPECT_EQ(fresh.content, "");
    EXPECT_EQ(fresh.title, "");
}

// Every case fits one rule: each backslash is dropped and every other character is kept. For
// example, \\/ loses both backslashes and leaves "/", and \n becomes a plain "n".
TEST(CleanMessageText, UndoesSlashEscapesAndDropsOtherBackslashes) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a\\/b", "a/b"},
        {"a\\/b\\\\c\\\"d", "a/bc\"d"},
        {"line\\nnext", "linennext"},
        {"\\\\/", "/"},
        {"\\", ""},
        {"end\\/", "end/"},
        {"\\u4e2d", "u4e2d"},
    };
    for (const auto& [in, out] : cases) {
        std::string text = in;
        cleanMessageText(text);
        EXPECT_EQ(text, out) << in;
    }
}

TEST(ReadLdapSite, InsertsOnePairAndKeepsAnExistingDomain) {
    std::map<std::string, std::string> sites{{"corp", "ldap://old"}};
    Parsed a(R"({"domainName":"corp","ldapSite":"ldap://new"})");
    readLdapSite(a.root, sites);
    Parsed b(R"({"ldapSite":"ldap://lab","domainName":"lab"})");
    readLdapSite(b.root, sites);
    Parsed c(R"({"other":1})");
    readLdapSite(c.root, sites);
    const std::map<std::string, std::string> expected{{"corp", "ldap://old"}, {"lab", "ldap://lab"}, {"", ""}};
    EXPECT_EQ(sites, expected);
}

// A field is written only when its key is found, so "build" keeps "1.3.5" after the second reply.
// The total is read from text, here "12", and an absent key leaves -5 in place.
TEST(ReadSystemVersionAndTotal, WriteOnlyWhatIsFound) {
    std::string build = "b0";
    std::string main = "m0";
    Parsed both(R"({"errorCode":0,"result":{"main":"1.3","build":"1.3.5"}})");
    readSystemVersion(both.root, build, main);
    EXPECT_EQ(build, "1.3.5");
    EXPECT_EQ(main, "1.3");
    Parsed onlyMain(R"({"main":"2.0"})");
    readSystemVersion(onlyMain.root, build, main);
    EXPECT_EQ(build, "1.3.5");
    EXPECT_EQ(main, "2.0");

    int count = -5;
    Parsed none(R"({"errorCode":0})");
    readTotal(none.root, count);
    EXPECT_EQ(count, -5);
    Parsed total(R"({"errorCode":0,"result":{"total":"12"}})");
    readTotal(total.root, count);
    EXPECT_EQ(count, 12);
}

// The first element has every key; the second has none of them. A list
// reader must not carry the first element's values into the second.
TEST(ListReaders, NeverCarryAValueIntoTheNextElement) {
    {
        // readFileNodeList takes the array itself, not the reply root. With byName false, the
        // first name comes from diskPath.
        Parsed parsed(R"({"errorCode":0,"result":[)" + object(kFullEntry) + R"(,{"diskPath":"/b"}]})");
        FileNodeList list;
        readFileNodeList(parsed.result(), list, false);
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].name, "/docs/report.txt");
        EXPECT_EQ(list[1].name, "/b");
        EXPECT_EQ(list[1].diskPath, "/b");
        EXPECT_EQ(list[1].size, 0);
        EXPECT_FALSE(list[1].link);
        EXPECT_FALSE(list[1].ispause);
        EXPECT_EQ(list[1].vsesionNumber, "");
        EXPECT_EQ(list[1].modifyTime, "");
        EXPECT_EQ(list[1].fileOwnerId, "");
    }
    {
        Parsed parsed(R"({"result":[{"name":"a","folder":true},{"diskPath":"/b"}]})");
        // The list already holds one record. The reader appends after it, so the old record keeps
        // its name "earlier".
        FileNodeList list{FileNode{}};
        list[0].name = "earlier";
        readFileNodeList(parsed.result(), list, true);
        ASSERT_EQ(list.size(), 3u);  // appended after what the list held
        EXPECT_EQ(list[0].name, "earlier");
        EXPECT_EQ(list[1].name, "a");
        EXPECT_TRUE(list[1].folder);
        EXPECT_EQ(list[2].name, "");
        EXPECT_FALSE(list[2].folder);
    }
    {
        Parsed parsed(R"({"result":[{"id":"/a","isfolder":true,"text":"a"},{"id":"/b"}]})");
        FileNodeList list;
        readFileTreeNodeList(parsed.result(), list);
        ASSERT_EQ(list.size(), 2u);
        EXPECT_TRUE(list[0].folder);
        EXPECT_EQ(list[1].entryPath, "/b");
        EXPECT_FALSE(list[1].folder);
        EXPECT_EQ(list[1].name, "");
    }
    {
        // The second share element only has "path". Its shareName "b" still comes from that path,
        // while every other field must keep the fresh record's defaults, such as userId "-1".
        Parsed parsed(R"({"result":[{"sharedId":"1","userId":"7","owner":"bob","path":"/x/a","sharedAlias":"A",)"
                      R"("limists":1,"continues":1,"ispause":1,"fileType":0,"ownerGroup":"g"},{"path":"/y/b"}]})");
        std::vector<ShareInfo> list;
        readShareInfoList(parsed.result(), list);
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].owner, "bob@g");
        EXPECT_EQ(list[1].shareName, "b");
        EXPECT_EQ(list[1].owner, "");
        EXPECT_EQ(list[1].userId, "-1");
        EXPECT_EQ(list[1].shareId, "");
        EXPECT_EQ(list[1].limit, 0);
        EXPECT_EQ(list[1].pauseFlag, 0);
        EXPECT_EQ(list[1].ownerGroup, "");
    }
    {
        Parsed parsed(R"({"result":[{"fileName":"a","number":"2","size":5},{"fileName":"b"}]})");
        HistoryVersionList list;
        readHistoryVersionList(parsed.result(), list);
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].number, "2");
        EXPECT_EQ(list[1].number, "");
        EXPECT_EQ(list[1].size, 0);
    }
    {
        Parsed parsed(R"({"result":[{"name":"a","groupSerialNum":"1","admin":true},{"shareGroupId":"2"}]})");
        ShareGroupInfoList list;
        readShareGroupInfoList(parsed.result(), list);
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].displayName, "a(1)");
        EXPECT_EQ(list[1].displayName, "()");
        EXPECT_FALSE(list[1].admin);
    }
    {
        Parsed parsed(R"({"result":[{"title":"t","content":"c"},{"messageId":"2"}]})");
        MessageInfoList list;
        readMessageInfoList(parsed.result(), list);
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[1].title, "");
        EXPECT_EQ(list[1].content, "");
    }
    {
        // A domain without "ldapSite" is still added to the map, with an empty site.
        Parsed parsed(R"({"result":[{"domainName":"a","ldapSite":"s"},{"domainName":"b"}]})");
        std::map<std::string, std::string> sites;
        readLdapSiteList(parsed.result(), sites);
        const std::map<std::string, std::string> expected{{"a", "s"}, {"b", ""}};
        EXPECT_EQ(sites, expected);
    }
}

// An object as "result" and a null node are both not arrays. In each case the list readers must
// add no elements.
TEST(ListReaders, ReadNothingFromWhatIsNotAnArray) {
    Parsed parsed(R"({"errorCode":0,"result":{"name":"a"}})");
    FileNodeList files;
    readFileNodeList(parsed.result(), files, true);
    readFileNodeList(nullptr, files, true);
    EXPECT_TRUE(files.empty());
    std::vector<ShareInfo> shares;
    readShareInfoList(parsed.result(), shares);
    EXPECT_TRUE(shares.empty());
}

}  // namespace
