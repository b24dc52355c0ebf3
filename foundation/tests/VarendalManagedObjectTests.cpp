/*
 * Exercises managed objects against an in-memory context: numbering inside a quasi-ordered
 * relationship, lookup and creation by name, fetches by value, and comparison. The fixture
 * registers the entities with their attributes and relationships first, because objects are made
 * through the context by entity name. Tests then go through the static functions of
 * VarendalManagedObject and read results back with valueForKey or allInstances. The last test
 * stands apart and checks two value transformers, looked up by name after registration.
 */
#include "foundation/VarendalManagedObject.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/QSException.h"
#include "foundation/VarendalValueTransformer.h"

namespace {

// A store with a named, sequenced "Item" kept in the "items" of a "Group",
// and a "Bare" entity with neither convention.
struct ManagedObjectStore : ::testing::Test {
    std::shared_ptr<QSManagedObjectContext> context = std::make_shared<QSManagedObjectContext>();
    ManagedObjectStore() {
        // One factory serves the three entities; what sets them apart is the attribute and
        // relationship lists given beside it.
        auto make = [] { return std::make_shared<VarendalManagedObject>(); };
        context->registerEntity({"Group", {"name"}, {"items"}}, make);
        context->registerEntity({"Item", {"name", "sequenceNumber"}, {}}, make);
        context->registerEntity({"Bare", {"size"}, {}}, make);
    }
    // The item starts with a name and no sequence number; adding it to a group's "items" is what
    // gives it one.
    VarendalManagedObjectPtr item(const std::string& name) {
        return VarendalManagedObject::newInstanceWithValue("Item", PlistValue(name), "name", context);
    }
    // Sorts a copy of the members with compare and writes each as name=number, so one comparison
    // checks order and numbering together. Members need both a name and a sequence number, as both
    // are dereferenced without a test.
    std::vector<std::string> orderedNames(const VarendalManagedObjectPtr& group) {
        std::vector<VarendalManagedObjectPtr> members(group->relationship("items").begin(),
                                                      group->relationship("items").end());
        std::sort(members.begin(), members.end(), [](auto& a, auto& b) { return a->compare(*b) < 0; });
        std::vector<std::string> names;
        for (auto& m : members)
            names.push_back(*m->valueForKey("name")->asString() + "=" +
                            std::to_string(m->valueForKey("sequenceNumber")->longLongValue()));
        return names;
    }
};

TEST_F(ManagedObjectStore, QuasiOrderedRelationshipNumbersWithoutGaps) {
    auto group = VarendalManagedObject::newInstanceWithValue("Group", PlistValue("g"), "name", context);
    auto a = item("a"), b = item("b"), c = item("c");
    int willChange = 0, didChange = 0;
    // Both observers are tied to this one group, so changes to another object would not be
    // counted.
    context->notificationCenter().addObserver(this, VarendalRelationshipWillChangeNotification, group.get(),
                                              [&](const QSNotification&) { ++willChange; });
    context->notificationCenter().addObserver(this, VarendalRelationshipDidChangeNotification, group.get(),
                                              [&](const QSNotification& n) {
                                                  ++didChange;
                                                  EXPECT_EQ(std::any_cast<std::string>(n.userInfo.at("key")), "items");
                                              });
    for (auto& x : {a, b, c}) group->addObjectToQuasiOrderedRelationship(x, "items");
    // Numbers start at 0 and follow the order of adding.
    EXPECT_EQ(orderedNames(group), (std::vector<std::string>{"a=0", "b=1", "c=2"}));

    group->removeObjectFromQuasiOrderedRelationship(b, "items");
    // Taking out b, number 1, moves c from 2 down to 1, which closes the gap.
    EXPECT_EQ(orderedNames(group), (std::vector<std::string>{"a=0", "c=1"}));
    // Removing what is no member leaves the numbering alone.
    group->removeObjectFromQuasiOrderedRelationship(b, "items");
    EXPECT_EQ(orderedNames(group), (std::vector<std::string>{"a=0", "c=1"}));
    // Five calls make five pairs: three adds and two removals. The removal that found no member
    // still posted both notifications.
    EXPECT_EQ(willChange, 5);
    EXPECT_EQ(didChange, 5);

    // This comes after the counts are checked, so whatever the refused add posts has no bearing on
    // them.
    try {
        group->addObjectToQuasiOrderedRelationship(a, "items");
        FAIL() << "double add accepted";
    } catch (const TAInternalInconsistencyException& e) {
        // The message is built from the entity name and the object's own name.
        EXPECT_EQ(e.message(), "Illegal attempt to double-add Item \"a\"");
    }
}

TEST_F(ManagedObjectStore, NamesMatchWithoutCaseOrDiacriticsAndUniqueNamesCountOn) {
    auto group = VarendalManagedObject::instanceWithName("Group", "Group", true, context);
    ASSERT_TRUE(group);
    // The same object must come back, not an equal one; with false as the create argument a miss
    // would give nothing.
    EXPECT_EQ(VarendalManagedObject::instanceWithName("Group", "group", false, context), group);
    VarendalManagedObject::instanceWithName("Group", "Café", true, context);
    EXPECT_TRUE(VarendalManagedObject::instanceWithName("Group", "CAFE", false, context));
    // The whole name has to match: "Café" is stored, and one more letter is a miss even though the
    // beginning agrees.
    EXPECT_FALSE(VarendalManagedObject::instanceWithName("Group", "Cafés", false, context));
    // Beyond Latin-1: every script's case, and letters that fold to two.
    for (auto [stored, asked] : {std::pair{"Σοφία", "ΣΟΦΙΑ"}, std::pair{"Москва", "МОСКВА"},
                                 std::pair{"Straße", "STRASSE"}, std::pair{"Ǆemal", "ǆemal"}}) {
        auto made = VarendalManagedObject::instanceWithName("Place", stored, true, context);
        EXPECT_EQ(VarendalManagedObject::instanceWithName("Place", asked, false, context), made) << asked;
    }

    VarendalManagedObject::newInstanceWithValue("Group", PlistValue("Group 2"), "name", context);
    // "Group" and "Group 2" are both taken by now, so the next free name is "Group 3". "Other"
    // below is free and is used without a number.
    auto third = VarendalManagedObject::instanceWithUniqueNameBasedOn("Group", "Group", context);
    EXPECT_EQ(*third->valueForKey("name")->asString(), "Group 3");
    auto fresh = VarendalManagedObject::instanceWithUniqueNameBasedOn("Group", "Other", context);
    EXPECT_EQ(*fresh->valueForKey("name")->asString(), "Other");
    // The five are "Group", "Café", "Group 2", "Group 3" and "Other"; the lookups that were told
    // not to create added none.
    EXPECT_EQ(VarendalManagedObject::allInstances("Group", context).size(), 5u);
}

TEST_F(ManagedObjectStore, FetchesAndComparisons) {
    // Values stop at the shorter list.
    auto x = VarendalManagedObject::newInstanceWithValues("Item", {PlistValue("x"), PlistValue(7)},
                                                          {"name"}, context);
    // Two values met one key, so "x" became the name and the 7 was dropped.
    EXPECT_FALSE(x->valueForKey("sequenceNumber"));
    auto unnamed = VarendalManagedObject::newInstanceWithValues("Item", {}, {}, context);
    // A nil value finds the objects without one; every object without a key path.
    EXPECT_EQ(VarendalManagedObject::instancesWithValue("Item", std::nullopt, std::string("name"), context),
              std::vector<VarendalManagedObjectPtr>{unnamed});
    // Without a key path the value "q" plays no part, and both x and unnamed come back.
    EXPECT_EQ(VarendalManagedObject::instancesWithValue("Item", PlistValue("q"), std::nullopt, context).size(), 2u);
    // An unknown entity is a failed fetch: nothing, and nothing made.
    EXPECT_TRUE(VarendalManagedObject::allInstances("Nope", context).empty());
    EXPECT_FALSE(VarendalManagedObject::instanceWithName("Nope", "n", true, context));

    // Compare: by sequence number first, nil before a value; entities
    // without either key compare the same.
    x->setValueForKey(PlistValue(3), "sequenceNumber");
    // The item without a number sorts before the one with 3, and swapping the two sides flips the
    // sign. An object compared with itself gives 0 even when it has neither value.
    EXPECT_EQ(unnamed->compare(*x), -1);
    EXPECT_EQ(x->compare(*unnamed), 1);
    EXPECT_EQ(unnamed->compare(*unnamed), 0);
    auto g1 = VarendalManagedObject::newInstanceWithValue("Group", PlistValue("b"), "name", context);
    auto g2 = VarendalManagedObject::newInstanceWithValue("Group", PlistValue("a"), "name", context);
    // Groups have no sequence number attribute, so the names decide: "b" comes after "a".
    EXPECT_EQ(g1->compare(*g2), 1);
    auto bare1 = VarendalManagedObject::newInstanceWithValue("Bare", PlistValue(1), "size", context);
    auto bare2 = VarendalManagedObject::newInstanceWithValue("Bare", PlistValue(2), "size", context);
    EXPECT_EQ(bare1->compare(*bare2), 0);
    // "name" was not registered for Bare, and setting an undeclared key throws instead of storing
    // the value.
    EXPECT_THROW(bare1->setValueForKey(PlistValue(1), "name"), TAInternalInconsistencyException);

    context->deleteObject(x);
    // The local pointer keeps x alive, yet fetches no longer return it once the context has
    // deleted it.
    EXPECT_EQ(VarendalManagedObject::allInstances("Item", context), std::vector<VarendalManagedObjectPtr>{unnamed});
}

TEST(VarendalValueTransformer, LengthAndCount) {
    // Registration has to come before the lookups by name, and the assertion below guards the
    // pointers used afterwards.
    VarendalValueTransformer::registerAllVarendalTransformers();
    auto length = VarendalValueTransformer::valueTransformerForName("VarendalLengthIsGreaterThanZeroValueTransformer");
    auto count = VarendalValueTransformer::valueTransformerForName("VarendalCountIsOneValueTransformer");
    ASSERT_TRUE(length && count);
    EXPECT_FALSE(length->transformedValue(std::string()));
    EXPECT_TRUE(length->transformedValue(std::string("a")));
    // Length applies to raw bytes as well as to strings: one byte is enough, and none gives false.
    EXPECT_TRUE(length->transformedValue(PlistValue(Bytes{1})));
    EXPECT_FALSE(length->transformedValue(PlistValue(Bytes{})));
    EXPECT_FALSE(length->transformedValue(std::any()));
    EXPECT_TRUE(count->transformedValue(std::vector<std::string>{"one"}));
    EXPECT_FALSE(count->transformedValue(std::vector<std::string>{}));
    // The count must be exactly one, so two elements fail just as an empty list does.
    EXPECT_FALSE(count->transformedValue(PlistValue(PlistArray{1, 2})));
    EXPECT_TRUE(count->transformedValue(PlistValue(PlistArray{1})));
    EXPECT_FALSE(count->transformedValue(std::any()));
    // A string is not a collection, so even one of length 1 does not count as one.
    EXPECT_FALSE(count->transformedValue(std::string("x")));
}

}  // namespace
