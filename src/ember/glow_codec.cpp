/*
 * Translates Glow messages between BER octets and the SGlowRoot model, in both directions.
 * GlowDecodeRoot puts a CGlowReader over the view; DecodeRoot picks the message kind and descends
 * through collections, elements and contents, filling the model on the way. GlowEncode walks that
 * model depth first and writes it through one CBerWriter into one octet vector. The reading
 * methods are const and share just the view, while the writing functions share the writer's open
 * containers, so an Open needs its Close in reverse order. Context tag numbers stand both in a
 * decoder and in the matching encoder, and the two have to change together.
 */
#include "ember/glow_codec.h"

#include "ember/ember_ber.h"
#include "ember/ember_exception.h"

namespace glow_codec_detail {

// The noreturn attribute lets DecodeValue end its default case here without returning a value.
// `what` serves the message text alone and has no effect on control flow.
[[noreturn]] void Malformed(const char* what)
{
    throw CEmber_Exception(eeEmber_InvalidType, std::string("Glow: malformed ") + what);
}

// ---- decoding ------------------------------------------------------------------------------
// In place: every field is read from the checked octets (CBerView); only the model is built.

using Tlv = SBerTlv;

/// The decoder of one message: the view its elements come from.
class CGlowReader
{
public:
    explicit CGlowReader(const CBerView& view) : m_View(view) {}

    CBerView::Children Children(const Tlv& e) const { return m_View.ChildrenOf(e); }

    /// The single element inside an explicit context tag.
    Tlv Inner(const Tlv& tagged, const char* what) const
    {
        // An empty tag is refused before FirstChild is called, because there would be no element
        // for it to read.
        if (!tagged.constructed || tagged.length == 0)
            Malformed(what);
        const Tlv inner = m_View.FirstChild(tagged);
        // The inner element has to end exactly where the tag ends. For A0 06 02 01 05 02 01 07 the
        // first integer ends 3 octets into the contents while the tag ends at 6, so the second
        // integer makes the field malformed.
        if (inner.next != tagged.end())
            Malformed(what);
        return inner;
    }

    // Narrows Inner to one primitive universal type. The callers read the contents as raw octets,
    // so a constructed element is refused: its nested headers would otherwise be taken for data.
    Tlv InnerOf(const Tlv& tagged, uint32_t universal, const char* what) const
    {
        const Tlv inner = Inner(tagged, what);
        if (!inner.Is(eeBerUniversal, universal) || inner.constructed)
            Malformed(what);
        return inner;
    }

    int32_t ReadInt32(const Tlv& tagged, const char* what) const
    {
        const Tlv inner = InnerOf(tagged, eeBerInteger, what);
        const int64_t v = EmberDecodeInteger(inner.contents, inner.length, 8, eeEmber_InvalidLong);
        // The value is decoded in 64 bits and compared before the cast, so an oversized number is
        // rejected instead of wrapping. For example, 2147483648 throws here, where the bare cast
        // would give -2147483648.
        if (v < INT32_MIN || v > INT32_MAX)
            Malformed(what);
        return static_cast<int32_t>(v);
    }

    std::string ReadString(const Tlv& tagged, const char* what) const
    {
        return Text(InnerOf(tagged, eeBerUtf8String, what));
    }

    bool ReadBool(const Tlv& tagged, const char* what) const
    {
        const Tlv inner = InnerOf(tagged, eeBerBoolean, what);
        return EmberDecodeBoolean(inner.contents, inner.length);
    }

    std::vector<int32_t> ReadOid(const Tlv& tagged, const char* what) const
    {
        const Tlv inner = InnerOf(tagged, eeBerRelativeOid, what);
        return BerDecodeOid(inner.contents, inner.length);
    }

    // Built from pointer and length, so a zero octet inside the text does not cut it short, and
    // the string owns its copy of the octets.
    static std::string Text(const Tlv& e) { return {reinterpret_cast<const char*>(e.contents), e.length}; }

    // The kind of the value comes from the universal tag of the element itself, not from a
    // parameter's declared type field. The two are not compared here. Null gives a
    // default-constructed value, and a universal type without a case throws.
    static SEmberPlus_Value DecodeValue(const Tlv& inner)
    {
        if (inner.tagClass != eeBerUniversal || inner.constructed)
            Malformed("value");
        switch (inner.number) {
        case eeBerInteger:
            return SEmberPlus_Value::Integer(EmberDecodeInteger(inner.contents, inner.length, 8, eeEmber_InvalidLong));
        case eeBerReal: return SEmberPlus_Value::Real(EmberDecodeReal(inner.contents, inner.length));
        case eeBerUtf8String: return SEmberPlus_Value::String(Text(inner));
        case eeBerBoolean: return SEmberPlus_Value::Boolean(EmberDecodeBoolean(inner.contents, inner.length));
        case eeBerOctetString: return SEmberPlus_Value::Octets({inner.contents, inner.end()});
        case eeBerNull: return {};
        default: Malformed("value");
        }
    }

    /// The items of a SEQUENCE OF [0] item (the collection element itself given).
    template <class F>
    void ForEachItem(const Tlv& collection, const char* what, F&& f) const
    {
        // Only the constructed form is checked, not the collection's own tag. Callers that care
        // about the tag compare it first, as DecodeRoot and DecodeElement do; the others accept
        // any constructed element as the list.
        if (!collection.constructed)
            Malformed(what);
        // Children with another tag than [0] are passed over, but a [0] must wrap exactly one
        // element or the whole decode throws. `f` receives the unwrapped item, not the [0] around
        // it.
        for (const Tlv& item : Children(collection))
            if (item.Is(eeBerContext, 0))
                f(Inner(item, what));
    }

    /// The SET of a contents field [1].
    Tlv ContentsSet(const Tlv& tagged) const
    {
        const Tlv set = Inner(tagged, "contents");
        // The element has to be constructed for its children to be walked; its tag is not compared
        // with SET.
        if (!set.constructed)
            Malformed("contents");
        return set;
    }

    void DecodeParameterContents(const Tlv& set, SEmberPlus_Parameter& p) const;
    std::vector<SEmberPlus_TupleItem> DecodeTupleDescription(const Tlv& tagged) const;
    void DecodeFunctionContents(const Tlv& set, SEmberPlus_Function& fn) const;
    void DecodeMatrixContents(const Tlv& set, SGlowMatrixContents& m) const;
    void DecodeNodeContents(const Tlv& set, SGlowElement& e) const;
    std::vector<SEmberPlus_Value> DecodeTuple(const Tlv& tagged) const;
    SEmberPlus_Invocation DecodeInvocation(const Tlv& invocation) const;
    std::vector<int32_t> DecodeNumbers(const Tlv& tagged, uint32_t itemType, const char* what) const;
    std::vector<SGlowConnection> DecodeConnections(const Tlv& tagged) const;
    std::vector<SGlowElement> DecodeCollection(const Tlv& collection) const;
    /// The element's fields into `e` (its type set by the caller).
    void DecodeElement(const Tlv& ber, SGlowElement& e) const;
    SGlowRoot DecodeRoot() const;

private:
    const CBerView& m_View;
};

// Dispatches on the context number, so the fields may come in any order. An absent field leaves
// its member of `p` untouched, and a repeated one overwrites the earlier value.
void CGlowReader::DecodeParameterContents(const Tlv& set, SEmberPlus_Parameter& p) const
{
    for (const Tlv& f : Children(set)) {
        if (f.tagClass != eeBerContext)
            continue;
        switch (f.number) {
        case 0: p.identifier = ReadString(f, "identifier"); break;
        case 1: p.description = ReadString(f, "description"); break;
        case 2: p.value = DecodeValue(Inner(f, "value")); break;
        case 3: p.minimum = DecodeValue(Inner(f, "minimum")); break;
        case 4: p.maximum = DecodeValue(Inner(f, "maximum")); break;
        case 5: p.access = ReadInt32(f, "access"); break;
        case 6: p.format = ReadString(f, "format"); break;
        case 7: p.enumeration = ReadString(f, "enumeration"); break;
        case 8: p.factor = ReadInt32(f, "factor"); break;
        case 9: p.isOnline = ReadBool(f, "isOnline"); break;
        case 10: p.formula = ReadString(f, "formula"); break;
        case 13: p.type = ReadInt32(f, "type"); break;
        case 14: p.streamIdentifier = ReadInt32(f, "streamIdentifier"); break;
        case 15: {
            // Collected aside and then assigned, so a second enumMap field replaces the first
            // instead of adding to it. A pair that lacks its name or value is still kept, with
            // that member at its default.
            std::vector<SEmberPlus_EnumEntry> entries;
            ForEachItem(Inner(f, "enumMap"), "enumMap", [&](const Tlv& pair) {
                SEmberPlus_EnumEntry entry;
                for (const Tlv& g : Children(pair)) {
                    if (g.Is(eeBerContext, 0))
                        entry.name = ReadString(g, "enumMap");
                    else if (g.Is(eeBerContext, 1))
                        entry.value = ReadInt32(g, "enumMap");
                }
                entries.push_back(std::move(entry));
            });
            p.enumMap = std::move(entries);
            break;
        }
        case 16: {
            SEmberPlus_StreamDescription d;
            for (const Tlv& g : Children(Inner(f, "streamDescriptor"))) {
                if (g.Is(eeBerContext, 0))
                    d.format = ReadInt32(g, "streamDescriptor");
                else if (g.Is(eeBerContext, 1))
                    d.offset = ReadInt32(g, "streamDescriptor");
            }
            p.streamDescriptor = d;
            break;
        }
        // Numbers without a case, 11 and 12 among them, are passed over without their contents
        // being interpreted.
        default: break;
        }
    }
}

// Serves both the arguments and the result of a function. Items keep their order from the message,
// and an item missing its type or name is still added, so positions in the list stay the positions
// sent.
std::vector<SEmberPlus_TupleItem> CGlowReader::DecodeTupleDescription(const Tlv& tagged) const
{
    std::vector<SEmberPlus_TupleItem> items;
    ForEachItem(Inner(tagged, "tuple description"), "tuple description", [&](const Tlv& item) {
        SEmberPlus_TupleItem t;
        for (const Tlv& g : Children(item)) {
            if (g.Is(eeBerContext, 0))
                t.type = ReadInt32(g, "tuple item");
            else if (g.Is(eeBerContext, 1))
                t.name = ReadString(g, "tuple item");
        }
        items.push_back(std::move(t));
    });
    return items;
}

// Arguments and result are set only when their field is present. A function whose tuple is present
// but empty therefore differs from one that does not state its tuple.
void CGlowReader::DecodeFunctionContents(const Tlv& set, SEmberPlus_Function& fn) const
{
    for (const Tlv& f : Children(set)) {
        if (f.Is(eeBerContext, 0))
            fn.identifier = ReadString(f, "identifier");
        else if (f.Is(eeBerContext, 1))
            fn.description = ReadString(f, "description");
        else if (f.Is(eeBerContext, 2))
            fn.arguments = DecodeTupleDescription(f);
        else if (f.Is(eeBerContext, 3))
            fn.result = DecodeTupleDescription(f);
    }
}

void CGlowReader::DecodeMatrixContents(const Tlv& set, SGlowMatrixContents& m) const
{
    for (const Tlv& f : Children(set)) {
        if (f.tagClass != eeBerContext)
            continue;
        switch (f.number) {
        case 0: m.identifier = ReadString(f, "identifier"); break;
        case 1: m.description = ReadString(f, "description"); break;
        case 2: m.type = ReadInt32(f, "matrix type"); break;
        case 3: m.addressingMode = ReadInt32(f, "addressing mode"); break;
        case 4: m.targetCount = ReadInt32(f, "target count"); break;
        case 5: m.sourceCount = ReadInt32(f, "source count"); break;
        case 6: m.maximumTotalConnects = ReadInt32(f, "maximum connects"); break;
        case 7: m.maximumConnectsPerTarget = ReadInt32(f, "maximum connects"); break;
        default: break;
        }
    }
}

// Unlike the other contents decoders this one writes into the element itself, because node fields
// have no struct of their own.
void CGlowReader::DecodeNodeContents(const Tlv& set, SGlowElement& e) const
{
    for (const Tlv& f : Children(set)) {
        if (f.Is(eeBerContext, 0))
            e.identifier = ReadString(f, "identifier");
        else if (f.Is(eeBerContext, 1))
            e.description = ReadString(f, "description");
        else if (f.Is(eeBerContext, 2))
            e.isRoot = ReadBool(f, "isRoot");
        else if (f.Is(eeBerContext, 3))
            e.isOnline = ReadBool(f, "isOnline");
    }
}

std::vector<SEmberPlus_Value> CGlowReader::DecodeTuple(const Tlv& tagged) const
{
    std::vector<SEmberPlus_Value> values;
    // An empty sequence (30 00) inside the tag gives an empty list, but a tag with no element at
    // all throws in Inner. One value of an unsupported type throws too and so ends the decoding of
    // the whole message.
    ForEachItem(Inner(tagged, "tuple"), "tuple", [&](const Tlv& v) { values.push_back(DecodeValue(v)); });
    return values;
}

SEmberPlus_Invocation CGlowReader::DecodeInvocation(const Tlv& invocation) const
{
    SEmberPlus_Invocation result;
    for (const Tlv& f : Children(invocation)) {
        if (f.Is(eeBerContext, 0))
            result.invocationId = ReadInt32(f, "invocation");
        else if (f.Is(eeBerContext, 1))
            result.arguments = DecodeTuple(f);
    }
    return result;
}

// Shared by targets and sources, with `itemType` telling which wrapper to accept. Items of another
// type, or without a [0] field, add nothing, so an index in the result need not be the index in
// the message: a 3, an item without number and a 5 give {3, 5}.
std::vector<int32_t> CGlowReader::DecodeNumbers(const Tlv& tagged, uint32_t itemType, const char* what) const
{
    std::vector<int32_t> numbers;
    ForEachItem(Inner(tagged, what), what, [&](const Tlv& item) {
        if (!item.Is(eeBerApplication, itemType))
            return;
        for (const Tlv& f : Children(item))
            if (f.Is(eeBerContext, 0)) {
                numbers.push_back(ReadInt32(f, what));
                // Stops at the first [0], so an item adds at most one number.
                break;
            }
    });
    return numbers;
}

std::vector<SGlowConnection> CGlowReader::DecodeConnections(const Tlv& tagged) const
{
    std::vector<SGlowConnection> connections;
    ForEachItem(Inner(tagged, "connections"), "connections", [&](const Tlv& item) {
        if (!item.Is(eeBerApplication, eeGlow_Connection))
            return;
        // A fresh connection per item: a missing target stays 0, while sources, operation and
        // disposition stay unset when absent, so the consumer can tell "not stated" from a stated
        // value.
        SGlowConnection c;
        for (const Tlv& f : Children(item)) {
            if (f.Is(eeBerContext, 0))
                c.target = ReadInt32(f, "connection");
            else if (f.Is(eeBerContext, 1))
                c.sources = ReadOid(f, "connection");
            else if (f.Is(eeBerContext, 2))
                c.operation = ReadInt32(f, "connection");
            else if (f.Is(eeBerContext, 3))
                c.disposition = ReadInt32(f, "connection");
        }
        connections.push_back(std::move(c));
    });
    return connections;
}

// Decides whether field [0] is a path or a number. DecodeElement and EncodeElement both ask it, so
// a type added here changes reading and writing together.
bool IsQualifiedType(uint32_t type)
{
    return type == eeGlow_QualifiedParameter || type == eeGlow_QualifiedNode || type == eeGlow_QualifiedMatrix ||
           type == eeGlow_QualifiedFunction || type == eeGlow_QualifiedTemplate;
}

// The filter of DecodeCollection. A type that is not listed, such as eeGlow_Label, is dropped
// silently with everything below it, so a new element type has to be added here before it can
// appear in the model.
bool IsElementType(uint32_t type)
{
    switch (type) {
    case eeGlow_Parameter: case eeGlow_Command: case eeGlow_Node: case eeGlow_QualifiedParameter:
    case eeGlow_QualifiedNode: case eeGlow_Matrix: case eeGlow_QualifiedMatrix: case eeGlow_Function:
    case eeGlow_QualifiedFunction: case eeGlow_Template: case eeGlow_QualifiedTemplate:
        return true;
    default:
        return false;
    }
}

std::vector<SGlowElement> CGlowReader::DecodeCollection(const Tlv& collection) const
{
    // Each element is large (every kind's contents inline): one allocation for the items the
    // collection holds, each decoded where it stays, not built aside and moved in.
    if (!collection.constructed)
        Malformed("element collection");
    // Counts by the same [0] test that ForEachItem uses. The count is an upper bound: items of a
    // type that IsElementType refuses are counted but not added.
    size_t items = 0;
    for (const Tlv& item : Children(collection))
        items += item.Is(eeBerContext, 0) ? 1 : 0;
    std::vector<SGlowElement> elements;
    elements.reserve(items);
    ForEachItem(collection, "element collection", [&](const Tlv& item) {
        if (item.tagClass != eeBerApplication || !item.constructed || !IsElementType(item.number))
            return;
        // The reference stays valid while the element is decoded, because nested children go into
        // the element's own vector and not into this one. The type is set first because
        // DecodeElement reads it to interpret the fields.
        SGlowElement& e = elements.emplace_back();
        e.type = item.number;
        DecodeElement(item, e);
    });
    return elements;
}

// Recurses through DecodeCollection for the children, so a tree is built depth first. Fields may
// arrive in any order; whatever depends on two of them is settled after the loop.
void CGlowReader::DecodeElement(const Tlv& ber, SGlowElement& e) const
{
    const bool qualified = IsQualifiedType(e.type);
    // Folds the qualified kinds onto the plain ones, so the contents and matrix cases below test
    // one type each. Templates have no case among them: their path or number and their children
    // are read, but their contents are skipped.
    const uint32_t base = e.type == eeGlow_QualifiedParameter ? eeGlow_Parameter
                          : e.type == eeGlow_QualifiedNode    ? eeGlow_Node
                          : e.type == eeGlow_QualifiedMatrix  ? eeGlow_Matrix
                          : e.type == eeGlow_QualifiedFunction ? eeGlow_Function
                                                               : e.type;
    for (const Tlv& f : Children(ber)) {
        if (f.tagClass != eeBerContext)
            continue;
        // Commands give the numbers 0 to 2 other meanings than the remaining elements do: [2] is
        // an invocation here but a children collection in the switch. The continue keeps command
        // fields out of that switch.
        if (base == eeGlow_Command) {
            if (f.number == 0)
                e.command = ReadInt32(f, "command");
            else if (f.number == 1)
                e.fieldMask = ReadInt32(f, "field mask");
            else if (f.number == 2) {
                const Tlv inv = Inner(f, "invocation");
                // Another element in this place is ignored, although Inner has already required
                // that there be exactly one.
                if (inv.Is(eeBerApplication, eeGlow_Invocation))
                    e.invocation = DecodeInvocation(inv);
            }
            continue;
        }
        switch (f.number) {
        case 0:
            if (qualified)
                e.path = ReadOid(f, "path");
            else
                e.number = ReadInt32(f, "number");
            break;
        case 1:
            if (base == eeGlow_Parameter) {
                // Emplaced before decoding, so even an empty set marks the element as having
                // parameter contents, and a repeated contents field starts from a fresh struct.
                e.parameter.emplace();
                DecodeParameterContents(ContentsSet(f), *e.parameter);
            } else if (base == eeGlow_Function) {
                e.function.emplace();
                DecodeFunctionContents(ContentsSet(f), *e.function);
            } else if (base == eeGlow_Matrix) {
                e.matrix.emplace();
                DecodeMatrixContents(ContentsSet(f), *e.matrix);
            } else if (base == eeGlow_Node) {
                DecodeNodeContents(ContentsSet(f), e);
            }
            break;
        case 2: {
            // Read for every kind except commands. An empty collection leaves children set but
            // empty, which differs from no children field at all.
            const Tlv collection = Inner(f, "children");
            if (collection.Is(eeBerApplication, eeGlow_ElementCollection))
                e.children = DecodeCollection(collection);
            break;
        }
        case 3:
            // Fields [3] to [5] have a meaning for matrices only; on other kinds they are skipped
            // unread.
            if (base == eeGlow_Matrix)
                e.targets = DecodeNumbers(f, eeGlow_Target, "targets");
            break;
        case 4:
            if (base == eeGlow_Matrix)
                e.sources = DecodeNumbers(f, eeGlow_Source, "sources");
            break;
        case 5:
            if (base == eeGlow_Matrix)
                e.connections = DecodeConnections(f);
            break;
        default: break;
        }
    }
    // Done after the loop because field [0] may follow the contents, and because emplacing the
    // contents resets them. A qualified element takes the last arc of its path: {1, 4, 7} gives 7,
    // and an empty path gives 0.
    if (e.parameter) {
        e.parameter->number = qualified ? (e.path.empty() ? 0 : e.path.back()) : e.number;
    }
    if (e.function)
        e.function->number = qualified ? (e.path.empty() ? 0 : e.path.back()) : e.number;
}

// There are two outcomes for unfit input. A root that does not look like Glow is returned as
// eeOther without an exception, while a malformed field inside a recognised message throws.
SGlowRoot CGlowReader::DecodeRoot() const
{
    SGlowRoot root;
    // Has to be set explicitly, since a new SGlowRoot starts as eeElements and the early returns
    // below would report an empty element message.
    root.kind = SGlowRoot::eeOther;
    const Tlv& ber = m_View.Root();
    if (!ber.Is(eeBerApplication, eeGlow_Root) || !ber.constructed || ber.length == 0)
        return root;
    const Tlv choice = m_View.FirstChild(ber);
    // The root may hold one choice only; anything after it makes the message eeOther.
    if (choice.next != ber.end())
        return root;
    if (choice.Is(eeBerApplication, eeGlow_RootElementCollection)) {
        root.kind = SGlowRoot::eeElements;
        root.elements = DecodeCollection(choice);
    } else if (choice.Is(eeBerApplication, eeGlow_StreamCollection)) {
        root.kind = SGlowRoot::eeStreams;
        ForEachItem(choice, "stream collection", [&](const Tlv& item) {
            if (!item.Is(eeBerApplication, eeGlow_StreamEntry))
                return;
            SGlowStreamEntry entry;
            // SEmberPlus_Value is not optional in the entry, so this flag records whether field
            // [1] came. An explicit Null counts as a value and is kept; an entry without the field
            // is dropped, while one without an identifier stays with 0.
            bool hasValue = false;
            for (const Tlv& f : Children(item)) {
                if (f.Is(eeBerContext, 0))
                    entry.streamIdentifier = ReadInt32(f, "stream entry");
                else if (f.Is(eeBerContext, 1)) {
                    entry.value = DecodeValue(Inner(f, "stream entry"));
                    hasValue = true;
                }
            }
            if (hasValue)
                root.streams.push_back(std::move(entry));
        });
    } else if (choice.Is(eeBerApplication, eeGlow_InvocationResult)) {
        root.kind = SGlowRoot::eeInvocationResult;
        // `success` stays unset when the field is absent, so that is not confused with false. A
        // missing result is left as an empty list.
        for (const Tlv& f : Children(choice)) {
            if (f.Is(eeBerContext, 0))
                root.invocationResult.invocationId = ReadInt32(f, "invocation result");
            else if (f.Is(eeBerContext, 1))
                root.invocationResult.success = ReadBool(f, "invocation result");
            else if (f.Is(eeBerContext, 2))
                root.invocationResult.result = DecodeTuple(f);
        }
    }
    return root;
}

// ---- encoding ------------------------------------------------------------------------------
// Straight into the octets (no element tree): a large message is written without one allocation
// per field.

using W = CBerWriter;

// Each call writes exactly one element. A value of kind eeNone becomes a Null instead of nothing,
// since the tag around it would otherwise be empty and Inner would refuse it on reading.
void Value(W& w, const SEmberPlus_Value& v)
{
    switch (v.kind) {
    case SEmberPlus_Value::eeInteger: w.Integer(v.integer); return;
    case SEmberPlus_Value::eeReal: w.Real(v.real); return;
    case SEmberPlus_Value::eeString: w.Utf8(v.text); return;
    case SEmberPlus_Value::eeBoolean: w.Boolean(v.boolean); return;
    case SEmberPlus_Value::eeOctets: w.Primitive(eeBerUniversal, eeBerOctetString, v.octets.data(), v.octets.size()); return;
    case SEmberPlus_Value::eeNone: break;
    }
    w.Primitive(eeBerUniversal, eeBerNull, nullptr, 0);
}

/// [context] around what `inner` writes.
template <class F>
void Tagged(W& w, uint32_t context, F&& inner)
{
    // `inner` runs at once, between Open and Close, so lambdas may capture locals by reference. It
    // should write exactly one element, because the reader's Inner rejects a tag that holds none
    // or several.
    w.Open(eeBerContext, context);
    inner();
    w.Close();
}

// Writes unconditionally, for fields that are part of each such element; PutInt is the form for
// optional fields.
void TaggedInt(W& w, uint32_t context, int64_t v)
{
    Tagged(w, context, [&] { w.Integer(v); });
}

void TaggedText(W& w, uint32_t context, const std::string& s)
{
    Tagged(w, context, [&] { w.Utf8(s); });
}

// An unset optional leaves the whole field out, tag included. A set but empty string is still
// written, so "empty" and "absent" stay apart for the receiver.
void PutText(W& w, uint32_t n, const std::optional<std::string>& s)
{
    if (s)
        TaggedText(w, n, *s);
}

void PutInt(W& w, uint32_t n, const std::optional<int32_t>& v)
{
    if (v)
        TaggedInt(w, n, *v);
}

void PutBool(W& w, uint32_t n, const std::optional<bool>& v)
{
    // Tests the optional, not the flag in it: a stated false is written, and only an unset value
    // is left out.
    if (v)
        Tagged(w, n, [&] { w.Boolean(*v); });
}

void PutValue(W& w, uint32_t n, const std::optional<SEmberPlus_Value>& v)
{
    if (v)
        Tagged(w, n, [&] { Value(w, *v); });
}

/// SEQUENCE OF [0] item: `item(x)` writes each of `items`.
template <class Items, class F>
void SequenceOf(W& w, uint8_t cls, uint32_t number, const Items& items, F&& item)
{
    // The writing side of ForEachItem. An empty list still yields its empty container, so a set
    // but empty collection is not lost.
    w.Open(cls, number);
    for (const auto& x : items)
        Tagged(w, 0, [&] { item(x); });
    w.Close();
}

// Tag numbers mirror DecodeParameterContents, including the gap at 11 and 12. `p.number` is not
// written here: EncodeElement takes the number or path from the element, so changing the
// parameter's copy alone does not alter the message.
void ParameterContents(W& w, const SEmberPlus_Parameter& p)
{
    PutText(w, 0, p.identifier);
    PutText(w, 1, p.description);
    PutValue(w, 2, p.value);
    PutValue(w, 3, p.minimum);
    PutValue(w, 4, p.maximum);
    PutInt(w, 5, p.access);
    PutText(w, 6, p.format);
    PutText(w, 7, p.enumeration);
    PutInt(w, 8, p.factor);
    PutBool(w, 9, p.isOnline);
    PutText(w, 10, p.formula);
    PutInt(w, 13, p.type);
    PutInt(w, 14, p.streamIdentifier);
    if (p.enumMap)
        Tagged(w, 15, [&] {
            SequenceOf(w, eeBerApplication, eeGlow_StringIntegerCollection, *p.enumMap, [&](const SEmberPlus_EnumEntry& entry) {
                w.Open(eeBerApplication, eeGlow_StringIntegerPair);
                TaggedText(w, 0, entry.name);
                TaggedInt(w, 1, entry.value);
                w.Close();
            });
        });
    if (p.streamDescriptor)
        Tagged(w, 16, [&] {
            w.Open(eeBerApplication, eeGlow_StreamDescription);
            TaggedInt(w, 0, p.streamDescriptor->format);
            TaggedInt(w, 1, p.streamDescriptor->offset);
            w.Close();
        });
}

void TupleDescription(W& w, const std::vector<SEmberPlus_TupleItem>& items)
{
    SequenceOf(w, eeBerUniversal, eeBerSequence, items, [&](const SEmberPlus_TupleItem& item) {
        w.Open(eeBerApplication, eeGlow_TupleItemDescription);
        TaggedInt(w, 0, item.type);
        TaggedText(w, 1, item.name);
        w.Close();
    });
}

// As with parameters, `fn.number` is not written. An empty but set arguments list is sent as an
// empty sequence, an unset one not at all.
void FunctionContents(W& w, const SEmberPlus_Function& fn)
{
    PutText(w, 0, fn.identifier);
    PutText(w, 1, fn.description);
    if (fn.arguments)
        Tagged(w, 2, [&] { TupleDescription(w, *fn.arguments); });
    if (fn.result)
        Tagged(w, 3, [&] { TupleDescription(w, *fn.result); });
}

void MatrixContents(W& w, const SGlowMatrixContents& m)
{
    PutText(w, 0, m.identifier);
    PutText(w, 1, m.description);
    PutInt(w, 2, m.type);
    PutInt(w, 3, m.addressingMode);
    PutInt(w, 4, m.targetCount);
    PutInt(w, 5, m.sourceCount);
    PutInt(w, 6, m.maximumTotalConnects);
    PutInt(w, 7, m.maximumConnectsPerTarget);
}

void Values(W& w, const std::vector<SEmberPlus_Value>& values)
{
    SequenceOf(w, eeBerUniversal, eeBerSequence, values, [&](const SEmberPlus_Value& v) { Value(w, v); });
}

void Invocation(W& w, const SEmberPlus_Invocation& inv)
{
    w.Open(eeBerApplication, eeGlow_Invocation);
    TaggedInt(w, 0, inv.invocationId);
    // Written even when there are no arguments, so the receiver gets an empty tuple, not a missing
    // field.
    Tagged(w, 1, [&] { Values(w, inv.arguments); });
    w.Close();
}

// The inverse of DecodeNumbers. `itemType` has to fit the field it goes into, eeGlow_Target for
// [3] and eeGlow_Source for [4], because the reader drops items with another wrapper.
void Numbers(W& w, uint32_t itemType, const std::vector<int32_t>& numbers)
{
    SequenceOf(w, eeBerUniversal, eeBerSequence, numbers, [&](int32_t n) {
        w.Open(eeBerApplication, itemType);
        TaggedInt(w, 0, n);
        w.Close();
    });
}

void Connections(W& w, const std::vector<SGlowConnection>& connections)
{
    SequenceOf(w, eeBerUniversal, eeBerSequence, connections, [&](const SGlowConnection& c) {
        w.Open(eeBerApplication, eeGlow_Connection);
        TaggedInt(w, 0, c.target);
        // A set but empty list still produces field [1], which keeps "no sources" apart from
        // "sources not stated".
        if (c.sources)
            Tagged(w, 1, [&] { w.RelativeOid(*c.sources); });
        PutInt(w, 2, c.operation);
        PutInt(w, 3, c.disposition);
        w.Close();
    });
}

// Declared ahead because Collection and EncodeElement call each other, once per level of the tree.
void EncodeElement(W& w, const SGlowElement& e);

// `type` is the one difference between the levels: eeGlow_RootElementCollection directly under the
// root, eeGlow_ElementCollection for children.
void Collection(W& w, uint32_t type, const std::vector<SGlowElement>& elements)
{
    SequenceOf(w, eeBerApplication, type, elements, [&](const SGlowElement& element) { EncodeElement(w, element); });
}

void EncodeElement(W& w, const SGlowElement& e)
{
    w.Open(eeBerApplication, e.type);
    if (e.type == eeGlow_Command) {
        TaggedInt(w, 0, e.command);
        // Mask and invocation exclude each other. When both are set the mask wins and the
        // invocation is not sent.
        if (e.fieldMask)
            TaggedInt(w, 1, *e.fieldMask);
        else if (e.invocation)
            Tagged(w, 2, [&] { Invocation(w, *e.invocation); });
        w.Close();
        return;
    }
    // The type alone decides which is written: a path on an unqualified element and a number on a
    // qualified one are both ignored.
    if (IsQualifiedType(e.type))
        Tagged(w, 0, [&] { w.RelativeOid(e.path); });
    else
        TaggedInt(w, 0, e.number);
    // The contents set only when it holds a field.
    w.Open(eeBerContext, 1);
    w.Open(eeBerUniversal, eeBerSet);
    // Chosen by which contents are set, not by `e.type`. The caller has to set the one that fits
    // the type; as soon as one is set, the element's own identifier, description and flags are not
    // written.
    if (e.parameter)
        ParameterContents(w, *e.parameter);
    else if (e.function)
        FunctionContents(w, *e.function);
    else if (e.matrix)
        MatrixContents(w, *e.matrix);
    else {
        PutText(w, 0, e.identifier);
        PutText(w, 1, e.description);
        PutBool(w, 2, e.isRoot);
        PutBool(w, 3, e.isOnline);
    }
    // Both levels need the flag. With no field written the set is dropped first, which leaves [1]
    // empty, so it has to go as well: an empty [1] would be refused by the reader's Inner.
    w.Close(true);
    w.Close(true);
    if (e.children)
        Tagged(w, 2, [&] { Collection(w, eeGlow_ElementCollection, *e.children); });
    // This and the next two fields are written whenever they are set, whatever the type, but
    // DecodeElement takes them back for matrices only.
    if (e.targets)
        Tagged(w, 3, [&] { Numbers(w, eeGlow_Target, *e.targets); });
    if (e.sources)
        Tagged(w, 4, [&] { Numbers(w, eeGlow_Source, *e.sources); });
    if (e.connections)
        Tagged(w, 5, [&] { Connections(w, *e.connections); });
    w.Close();
}

}  // namespace glow_codec_detail

bool SGlowElement::IsQualified() const
{
    return glow_codec_detail::IsQualifiedType(type);
}

// Looks only in the contents that are set. A parameter without an identifier gives null and does
// not fall back to the element's own field. The pointer refers into this element, so it holds only
// while the element lives and that string is not reset.
const std::string* SGlowElement::GetIdentifier() const
{
    if (parameter)
        return parameter->identifier ? &*parameter->identifier : nullptr;
    if (function)
        return function->identifier ? &*function->identifier : nullptr;
    if (matrix)
        return matrix->identifier ? &*matrix->identifier : nullptr;
    return identifier ? &*identifier : nullptr;
}

SGlowElement SGlowElement::Node(int32_t number)
{
    SGlowElement e;
    e.type = eeGlow_Node;
    e.number = number;
    return e;
}

// Sets neither mask nor invocation; the caller adds the one its command needs.
SGlowElement SGlowElement::Command(int32_t command)
{
    SGlowElement e;
    e.type = eeGlow_Command;
    e.command = command;
    return e;
}

SGlowElement SGlowElement::Parameter(int32_t number)
{
    SGlowElement e;
    e.type = eeGlow_Parameter;
    e.number = number;
    return e;
}

// Taken by value and moved, so a temporary path is not copied.
SGlowElement SGlowElement::QualifiedMatrix(std::vector<int32_t> path)
{
    SGlowElement e;
    e.type = eeGlow_QualifiedMatrix;
    e.path = std::move(path);
    return e;
}

// The reference points into the children vector, and the next AddChild on the same parent may
// reallocate it. Finish filling one child before adding its sibling.
SGlowElement& SGlowElement::AddChild(SGlowElement child)
{
    if (!children)
        children.emplace();
    children->push_back(std::move(child));
    return children->back();
}

SGlowRoot GlowDecodeRoot(const CBerView& root)
{
    // The reader is a temporary that keeps just a reference to `root`, so the view has to stay
    // alive only for this call.
    return glow_codec_detail::CGlowReader(root).DecodeRoot();
}

std::vector<uint8_t> GlowEncode(const SGlowRoot& root)
{
    using namespace glow_codec_detail;
    std::vector<uint8_t> out;
    W w(out);
    w.Open(eeBerApplication, eeGlow_Root);
    // `kind` alone selects what is sent; data in the members of the other kinds is ignored.
    switch (root.kind) {
    case SGlowRoot::eeStreams:
        SequenceOf(w, eeBerApplication, eeGlow_StreamCollection, root.streams, [&](const SGlowStreamEntry& s) {
            w.Open(eeBerApplication, eeGlow_StreamEntry);
            TaggedInt(w, 0, s.streamIdentifier);
            Tagged(w, 1, [&] { Value(w, s.value); });
            w.Close();
        });
        break;
    case SGlowRoot::eeInvocationResult:
        w.Open(eeBerApplication, eeGlow_InvocationResult);
        TaggedInt(w, 0, root.invocationResult.invocationId);
        // Left out when unset, whereas the result tuple below is written even if it is empty.
        PutBool(w, 1, root.invocationResult.success);
        Tagged(w, 2, [&] { Values(w, root.invocationResult.result); });
        w.Close();
        break;
    // Takes eeElements and eeOther alike. A message decoded as eeOther is thus not reproduced:
    // with no elements it is encoded as an empty root collection.
    default:
        Collection(w, eeGlow_RootElementCollection, root.elements);
        break;
    }
    w.Close();
    return out;
}
