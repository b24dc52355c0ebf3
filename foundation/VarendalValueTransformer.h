// One-way transformers that the windows' bindings use to enable or show
// controls: each turns a value into a yes or no. Transformers are shared
// and stateless; the named registry is filled once at start-up on the main
// thread and read there.
#pragma once

#include <any>
#include <memory>
#include <optional>
#include <string>

class VarendalValueTransformer {
public:
    virtual ~VarendalValueTransformer() = default;

    // The class's name, under which registerAllVarendalTransformers files it.
    virtual std::string name() const = 0;
    // The answer for a value; an empty std::any stands for nil.
    virtual bool transformedValue(const std::any& value) const = 0;
    static bool allowsReverseTransformation() { return false; }

    // Registers one VarendalCountIsOneValueTransformer and one
    // VarendalLengthIsGreaterThanZeroValueTransformer under their names.
    static void registerAllVarendalTransformers();
    static void setValueTransformerForName(std::shared_ptr<VarendalValueTransformer> transformer,
                                           const std::string& name);
    static std::shared_ptr<VarendalValueTransformer> valueTransformerForName(const std::string& name);
};

// YES for text with characters and non-empty data (std::string, Bytes or a
// PlistValue holding either); NO for nil and anything without a length.
class VarendalLengthIsGreaterThanZeroValueTransformer : public VarendalValueTransformer {
public:
    static std::shared_ptr<VarendalLengthIsGreaterThanZeroValueTransformer> transformer() {
        return std::make_shared<VarendalLengthIsGreaterThanZeroValueTransformer>();
    }
    std::string name() const override { return "VarendalLengthIsGreaterThanZeroValueTransformer"; }
    bool transformedValue(const std::any& value) const override;
};

// YES when a collection (a selection: std::vector of shared objects or of
// texts, or a PlistValue array or dictionary) holds exactly one element; NO
// for nil and anything without a count.
class VarendalCountIsOneValueTransformer : public VarendalValueTransformer {
public:
    static std::shared_ptr<VarendalCountIsOneValueTransformer> transformer() {
        return std::make_shared<VarendalCountIsOneValueTransformer>();
    }
    std::string name() const override { return "VarendalCountIsOneValueTransformer"; }
    bool transformedValue(const std::any& value) const override;
};
