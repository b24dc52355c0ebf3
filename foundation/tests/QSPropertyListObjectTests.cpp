/*
 * Stores property list objects as dictionaries, data and files, rebuilds them and checks that
 * class, uuid and properties survive. Writing and reading both ask the object to validate itself,
 * and failures come back as an empty result plus a filled QSError. A registered subclass that
 * demands a "host" property exercises the validation and the lookup of a class by its stored name.
 * The stored form is an envelope of three keys, which a Python script also checks independently.
 * The last test covers the error type by itself.
 */
#include <gtest/gtest.h>

#include "foundation/QSPropertyListObject.h"
#include "foundation/QSPropertyListSerialization.h"
#include "testing/PythonOracle.h"
#include "testing/TempDir.h"

namespace {

using tamo::testing::TempDir;

// A subclass that refuses to be stored without a host, as shortcuts do.
class TestShortcut : public QSPropertyListObject {
public:
    // The name written into the envelope. It must equal the registered class name, or the lookup
    // on reading cannot find the class.
    std::string className() const override { return "TestShortcut"; }
    bool validateInstance() const override { return propertyForKey("host") != nullptr; }
};
// Registration lets the base class create a TestShortcut from nothing but the stored name, as the
// file test below relies on.
QS_REGISTER_PROPERTY_LIST_OBJECT_CLASS(TestShortcut);

TEST(QSPropertyListObject, EnvelopePropertiesCopiesAndEquality) {
    auto o = QSPropertyListObject::object();
    EXPECT_EQ(o->uuid().size(), 36u);
    auto d = o->toDictionary();
    ASSERT_TRUE(d);
    // A new object already has its uuid, and its properties key is present with an empty
    // dictionary rather than left out.
    EXPECT_EQ(*d, (PlistDictionary{{QSPropertyListObjectUUIDKey, o->uuid()},
                                   {QSPropertyListObjectClassNameKey, "QSPropertyListObject"},
                                   {QSPropertyListObjectPropertiesKey, PlistDictionary{}}}));

    o->setProperty(PlistValue("v"), "k");
    o->setProperty(PlistValue(Bytes{1, 2, 3}), "blob");
    EXPECT_EQ(*o->propertyForKey("k"), PlistValue("v"));
    EXPECT_EQ(o->propertyForKey("missing"), nullptr);
    auto copy = o->copy();
    // A copy keeps the uuid, so it equals its source, whereas `other` below has the same
    // properties and still differs.
    EXPECT_TRUE(copy->isEqual(*o));
    auto other = QSPropertyListObject::object();
    other->setProperty(PlistValue("v"), "k");
    other->setProperty(PlistValue(Bytes{1, 2, 3}), "blob");
    EXPECT_FALSE(other->isEqual(*o));  // another uuid
    // Setting no value removes the key. The copy holds its own properties, so it keeps "k" and
    // stops being equal to the source.
    o->setProperty(std::nullopt, "k");
    EXPECT_EQ(o->propertyForKey("k"), nullptr);
    EXPECT_FALSE(copy->isEqual(*o));

    std::string text = copy->description();
    // The object's address follows the @ sign and changes between runs, so just the fixed prefix
    // is compared.
    EXPECT_EQ(text.rfind("{QSPropertyListObject @ ", 0), 0u);
    EXPECT_NE(text.find("\n   uuid: " + o->uuid()), std::string::npos);
    EXPECT_NE(text.find("\n   k: v"), std::string::npos);
    EXPECT_NE(text.find("(3 bytes)"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 2), "\n}");
}

TEST(QSPropertyListObject, ValidationGuardsWritingAndReading) {
    TestShortcut s;
    QSError error;
    // No host is set yet, so validation refuses. On writing, this failure carries the domain and
    // code but no reason, unlike the same refusal on reading further down.
    EXPECT_FALSE(s.toData(&error));
    EXPECT_EQ(error.domain(), QSPropertyListObjectErrorDomain);
    EXPECT_EQ(error.code(), 5102);
    EXPECT_TRUE(error.userInfo().empty());
    s.setProperty(PlistValue("example.org"), "host");
    ASSERT_TRUE(s.toData());

    // A stored dictionary that fails validation is not rebuilt.
    auto d = *s.toDictionary();
    // Emptying the properties takes the host away while class name and uuid stay intact, so
    // validation is the one step left that can fail.
    d[QSPropertyListObjectPropertiesKey] = PlistDictionary{};
    EXPECT_FALSE(QSPropertyListObject::fromDictionary(PlistValue(d), &error));
    EXPECT_EQ(error.localizedFailureReason(), "-validateInstance failed");

    // A writer problem is reported with the writer's reason.
    s.setProperty(PlistValue(std::string("\xFF")), "bad");
    // The host is still set, so validation passes and the failure comes from the writer: the byte
    // 0xFF is never valid UTF-8.
    EXPECT_FALSE(s.toData(&error));
    EXPECT_EQ(error.code(), 5102);
    EXPECT_TRUE(error.localizedFailureReason());
}

TEST(QSPropertyListObject, RebuildFailuresCarryTheirReasons) {
    QSError error;
    EXPECT_FALSE(QSPropertyListObject::fromDictionary(std::nullopt, &error));
    EXPECT_EQ(error.localizedFailureReason(), "nil data supplied; can't deserialize something out of nothing");
    PlistDictionary unknown{{QSPropertyListObjectClassNameKey, "NoSuchClass"}, {QSPropertyListObjectUUIDKey, "u"}};
    EXPECT_FALSE(QSPropertyListObject::fromDictionary(PlistValue(unknown), &error));
    EXPECT_EQ(error.code(), 5102);
    EXPECT_EQ(error.localizedFailureReason(), "unable to load class NoSuchClass [it may not exist]");

    // Data that cannot be parsed gives the code without a reason, while the dictionary failures
    // above explain themselves.
    EXPECT_FALSE(QSPropertyListObject::fromData(bytesFromString("no property list"), &error));
    EXPECT_EQ(error.code(), 5102);
    EXPECT_TRUE(error.userInfo().empty());
    EXPECT_FALSE(QSPropertyListObject::fromData(std::nullopt, &error));
    EXPECT_FALSE(QSPropertyListObject::fromFile("/nonexistent/x.TamoShortcut", &error));
    EXPECT_TRUE(error.userInfo().empty());
    // A folder is no file to read: refused like a missing one, not raised.
    tamo::testing::TempDir folder;
    EXPECT_FALSE(QSPropertyListObject::fromFile(folder.path(), &error));
    EXPECT_EQ(error.code(), 5102);

    // The array form takes no error argument and throws on an element it cannot rebuild, where
    // `fromDictionary` returns nothing for the same dictionary.
    EXPECT_THROW(QSPropertyListObject::deserializeArrayOfPropertyListObjects({PlistValue(unknown)}),
                 QSInvalidArgumentException);
    auto o = QSPropertyListObject::object();
    auto list = QSPropertyListObject::deserializeArrayOfPropertyListObjects({PlistValue(*o->toDictionary())});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0]->isEqual(*o));
}

TEST(QSPropertyListObject, FilesComeBackAsTheStoredClass) {
    TempDir tmp;
    TestShortcut s;
    s.setProperty(PlistValue("example.org"), "host");
    s.setProperty(PlistValue(PlistArray{"/Boot/Users", 22}), "paths");
    std::string path = tmp / "saved.TamoShortcut";
    QSError error;
    ASSERT_TRUE(s.writeToFile(path, &error)) << error.description();
    Bytes raw = tamo::testing::readFileBytes(path);
    // The file is written in the binary format, which is recognised by these first eight bytes.
    EXPECT_EQ(std::string(raw.begin(), raw.begin() + 8), "bplist00");

    auto back = QSPropertyListObject::fromFile(path, &error);
    ASSERT_TRUE(back) << error.description();
    EXPECT_EQ(back->className(), "TestShortcut");
    // The call goes through the base class, so the cast proves that a real TestShortcut was built
    // and not a base object carrying its name.
    EXPECT_NE(dynamic_cast<TestShortcut*>(back.get()), nullptr);
    EXPECT_TRUE(back->isEqual(s));
    // An XML copy reads the same.
    auto xml = tmp.writeFile("saved.xml", writeXMLPropertyList(PlistValue(*s.toDictionary())));
    auto fromXML = QSPropertyListObject::fromFile(xml);
    ASSERT_TRUE(fromXML);
    EXPECT_TRUE(fromXML->isEqual(s));

    // The folder does not exist, so the system call's failure is reported in the POSIX domain
    // rather than in the object's own.
    EXPECT_FALSE(s.writeToFile(tmp / "missing/folder/x", &error));
    EXPECT_EQ(error.domain(), QSPOSIXErrorDomain);

    TAMO_REQUIRE_PYTHON(python);
    const std::string script =
        "import plistlib, sys\n"
        "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
        "p = 'com.orrowfell.core.qspropertylistobject.'\n"
        "ok = d[p + 'classname'] == 'TestShortcut' and d[p + 'uuid'] == sys.argv[2] and "
        "d[p + 'properties'] == {'host': 'example.org', 'paths': ['/Boot/Users', 22]} and len(d) == 3\n"
        "sys.exit(0 if ok else 1)\n";
    // The script exits with 0 only if class name, uuid and properties match and the top dictionary
    // has exactly three keys.
    EXPECT_EQ(tamo::testing::runPython(python, script, {path, s.uuid()}), 0);
}

TEST(QSError, CodesAndDescriptions) {
    auto e = QSError::error("disk on fire");
    // Code 5 is the default when just a text is given; the next lines pass 42 explicitly.
    EXPECT_EQ(e.code(), 5);
    EXPECT_EQ(e.domain(), "OrrowfellErrorDomain");
    EXPECT_EQ(e.localizedDescription(), "disk on fire");
    EXPECT_EQ(QSError::error(std::string("100% sure"), 42).code(), 42);
    // The percent sign has to come through unchanged, so the text must not be used as a format
    // string.
    EXPECT_EQ(QSError::error(std::string("100% sure"), 42).localizedDescription(), "100% sure");
    // Without a text of its own, an error describes itself by its domain and code.
    EXPECT_NE(QSError("X", 7).localizedDescription().find("X error 7"), std::string::npos);
}

}  // namespace
