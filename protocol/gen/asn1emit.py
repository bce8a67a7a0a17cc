"""Writes the C++ of one module part: a header with the value structs, an
enum of each CHOICE's alternatives, the node declarations and the operation
prototypes, and a source with the nodes and the operations, each a one-line
call into the value engine (protocol/ValueEngine.h)."""

import re

from asn1model import (BUILTIN_CTYPE, BUILTIN_NODE, LISTS, STRUCTS, UNIONS, alternative_names, alternatives,
                       children, enumerated_names, field_name, has_flag, needs_own_node)
from asn1names import check_members, check_taken, namespace_names
from asn1parse import CHAR_STRINGS

UNIVERSAL_NUMBER = {
    "BOOLEAN": 1, "INTEGER": 2, "BIT_STRING": 3, "OCTET_STRING": 4, "NULL": 5,
    "OBJECT_IDENTIFIER": 6, "REAL": 9, "ENUMERATED": 10, "SEQUENCE": 16,
    "SEQUENCE_OF": 16, "SET": 17, "SET_OF": 17, "NumericString": 18, "PrintableString": 19,
    "IA5String": 22, "VisibleString": 26,
}

TYPE_CLASS = {
    "BOOLEAN": "tc_BOOLEAN", "INTEGER": "tc_INTEGER", "BIT_STRING": "tc_BIT_STRING",
    "OCTET_STRING": "tc_OCTET_STRING", "NULL": "tc_NULL",
    "OBJECT_IDENTIFIER": "tc_OBJECT_IDENTIFIER", "REAL": "tc_REAL",
    "ENUMERATED": "tc_ENUMERATED", "SEQUENCE": "tc_SEQUENCE",
    "SEQUENCE_OF": "tc_SEQUENCE_OF", "CHOICE": "tc_CHOICE", "SET": "tc_SET", "SET_OF": "tc_SET_OF",
    "NumericString": "tc_NumericString", "PrintableString": "tc_PrintableString",
    "IA5String": "tc_IA5String", "VisibleString": "tc_VisibleString",
}


# The run-time headers the generated files include: the header's (all, then
# those for the value engine's operations) and the source's (with the
# operations, or the nodes alone).
HEADER_INCLUDES = ["Lib/ASN1/ucf/coderexport.h"]
ENGINE_INCLUDES = ["protocol/asn1runtime.h", "protocol/ValueEngine.h"]
SOURCE_INCLUDES = {False: "Lib/ASN1/ucf/codertypeplan.h", True: "Lib/ASN1/ucf/codercfg.h"}


def runtime_headers(nodes_only):
    """Every run-time header the generated files include."""
    return HEADER_INCLUDES + ([] if nodes_only else ENGINE_INCLUDES) + [SOURCE_INCLUDES[nodes_only]]


PRESENCE = {"MANDATORY": "cp_Mandatory", "OPTIONAL": "cp_Optional", "DEFAULT": "cp_Default",
            "PRESENT": "cp_Present", "ABSENT": "cp_Absent"}


def present_name(m):
    return field_name(m.name) + "_present"


class ModuleEmitter:
    def __init__(self, spec, module, folder="protocol"):
        self.spec = spec
        self.mod = module
        self.folder = folder  # the include folder of the generated headers
        self.named = spec.by_module[module.name]

    def generated_from(self):
        if self.spec.nodes_only:
            return "// Generated from %s.asn; do not edit." % self.mod.name
        return "// Generated from protocol/asn1/%s.asn; do not edit." % self.mod.name

    # --------------------------------------------------------------- helpers
    def all_types(self):
        """Every named and inline type of the part, in node order."""
        for nt in self.named:
            yield nt.type
            for t in nt.inline:
                yield t

    def ops_name(self, t):
        return t.node[len("yASN1_"):]

    # ---------------------------------------------------------------- header
    def header(self):
        out = [self.generated_from(), "#pragma once", "", "#include <cstdint>", ""]
        includes = HEADER_INCLUDES + ([] if self.spec.nodes_only else ENGINE_INCLUDES)
        out += ['#include "%s"' % path for path in includes]
        for dep in self.mod.uses:
            out.append('#include "%s/%s.h"' % (self.folder, dep))
        out.append("")
        out += self.structs()
        out.append("// Type nodes.")
        for t in self.all_types():
            out.append("extern const TypeNode %s;" % t.node)
        for nt in self.named:
            for _, m in nt.tagged:
                out.append("extern const TypeNode %s;" % m.node)
        out.append("")
        if not self.spec.nodes_only:
            out.append("// Operations.")
            for t in self.all_types():
                out += [line + ";" for line in self.prototypes(t)]
            out.append("void %s_Init();" % self.mod.name)
            out.append("")
        out.append("// The part's named types, in source order (for tools and tests).")
        out.append("extern const TypeNode* const %s_Types[];" % self.mod.name)
        out.append("extern const uint32_t %s_TypeCount;" % self.mod.name)
        out.append("")
        return "\n".join(out)

    def structs(self):
        """Aliases and structs, each after the types it holds by value."""
        out = []
        done = set()

        def emit(t):
            if id(t) in done:
                return
            done.add(id(t))
            if t.kind == "REF":
                held = [t]
            elif t.kind in LISTS:
                held = []  # list elements live in heap nodes
            elif t.kind == "TAGGED":
                held = [t.element]
            else:
                held = [a for _, a, _ in alternatives(t)] if t.kind == "OPEN" else children(t)
            for c in held:
                target = self.spec.named[c.ref].type if c.kind == "REF" else c
                if hasattr(target, "owner") and target.owner.module is self.mod:
                    emit(target)
            out.extend(self.struct_of(t))

        for t in self.all_types():
            emit(t)
        return out

    def struct_of(self, t):
        name = t.ctype
        if t.kind in STRUCTS:
            lines = ["struct %s {" % name]
            for m in t.members:
                lines.append("  %s %s;" % (self.spec.ctype_of(m.type), field_name(m.name)))
                if has_flag(m):
                    lines.append("  int32_t %s;" % present_name(m))
            if not t.members:
                lines.append("  int32_t empty_;")
            return lines + ["};", ""]
        if t.kind in UNIONS:
            enum = alternative_names(t)[0]
            lines = self.alternatives_enum(t) + ["struct %s {" % name, "  %s index;" % enum, "  union {"]
            for alt, a, _ in alternatives(t):
                lines.append("    %s %s;" % (self.spec.ctype_of(a), field_name(alt)))
            return lines + ["  };", "};", ""]
        if t.kind == "ENUMERATED":
            return self.items_enum(t)
        if t is not t.owner.type and t.kind not in LISTS:
            return []  # inline INTEGER and text types use the plain C++ type
        base = self.spec.ctype_of(t) if t.kind in ("REF", "TAGGED") else BUILTIN_CTYPE[t.kind]
        return ["using %s = %s;" % (name, base), ""]

    def alternatives_enum(self, t):
        """The type of a CHOICE's index, written before its struct: a scoped
        enum, so a bare position, another CHOICE's name or count, or a case
        of a number does not compile, and a switch over it without a default
        is told of a missing alternative. Its names are brought out of the
        enum's scope (they carry the type's name already). The count is of
        the enum's type but no enumerator, so such a switch needs no case for
        it."""
        enum, items, count = alternative_names(t)
        lines = ["// Alternatives of %s: the values of its index." % t.ctype,
                 "enum class %s : int32_t {" % enum]
        lines += ["  %s = %d," % (item, i) for i, item in enumerate(items)]
        lines += ["};", "using enum %s;" % enum, "// The first index no alternative of %s has." % t.ctype,
                  "constexpr %s %s = static_cast<%s>(%d);" % (enum, count, enum, len(items)), ""]
        return lines

    def items_enum(self, t):
        """An ENUMERATED type: a scoped enum over the word its value is, an
        item's value its position in the node; its names are brought out of
        the enum's scope (they carry the type's name already). An extensible
        type's word may hold a later item's position too, which no name
        here has, so a switch over it takes a default."""
        lines = ["// Items of %s: the values of its word, by position%s." % (
            t.ctype, "; extensible, so a word may hold a later item's" if t.root_count is not None else ""),
                 "enum class %s : int32_t {" % t.ctype]
        lines += ["  %s = %d," % item for item in enumerated_names(t)]
        return lines + ["};", "using enum %s;" % t.ctype, ""]

    def header_names(self):
        """(name, what it is, line) of every name the part's header declares
        but its CHOICE enums' names: types, type nodes, operations and the
        module's own names."""
        for nt in self.named:
            for t in [nt.type] + nt.inline:
                if self.struct_of(t):
                    yield t.ctype, "type", t.line
                yield t.node, "type node", t.line
                for sig in self.prototypes(t):
                    yield re.match(r".*?(\w+)\(", sig).group(1), "operation", t.line
                if t.kind == "ENUMERATED":
                    for item, _ in enumerated_names(t):
                        yield item, "enumerated item", t.line
            for _, m in nt.tagged:
                yield m.node, "type node", m.line
        names = ["_Init"] if not self.spec.nodes_only else []
        for suffix in names + ["_Types", "_TypeCount"]:
            yield self.mod.name + suffix, "name of module %s" % self.mod.name, self.mod.line

    def source_names(self):
        """(name, what it is, line) of the names the part's source keeps in
        its unnamed namespace: the nodes' data and callbacks."""
        for name in namespace_names("\n".join(self.word_callbacks())):
            yield name, "callback of the nodes", self.mod.line
        for nt in self.named:
            for t in [nt.type] + nt.inline:
                for name in namespace_names("\n".join(self.node(t, [])[0])):
                    yield name, "name of the nodes' data", t.line

    def check_members(self):
        """Refuses two members of a struct or union with one C++ name: a
        component renamed from a C++ keyword, or a present flag, meeting
        another component."""
        for t in self.all_types():
            if t.kind in STRUCTS:
                members = []
                for m in t.members:
                    members.append((field_name(m.name), "component %s" % m.name, m.line))
                    if has_flag(m):
                        members.append((present_name(m), "present flag of %s" % m.name, m.line))
                check_members(t.ctype, members)
            elif t.kind in UNIONS:
                check_members(t.ctype, [("index", "index", t.line)] +
                              [(field_name(name), "alternative %s" % name, line)
                               for name, _, line in alternatives(t)])
            self.check_taken(t)

    def check_taken(self, t):
        """Refuses a component or alternative whose C++ name the generated
        code of its type uses inside the member's scope: a C++ type the
        struct's members are declared with, and in an operation that takes
        members as its parameters, the names its body uses (the value it
        makes, the arguments it hands on, the type and the type node)."""
        if t.kind in STRUCTS:
            members = [(field_name(m.name), "component %s" % m.name, m.line, m) for m in t.members]
            types = {self.spec.ctype_of(m.type) for m in t.members}
            if any(has_flag(m) for m in t.members) or not t.members:
                types.add("int32_t")
        elif t.kind in UNIONS:
            members = [(field_name(name), "alternative %s" % name, line, a) for name, a, line in alternatives(t)]
            types = {self.spec.ctype_of(a) for _, a, _ in alternatives(t)} | {alternative_names(t)[0]}
        else:
            return
        own = dict.fromkeys(types, (t.ctype, "the C++ type of its members"))
        check_taken(t.ctype, [m[:3] for m in members], own)
        if self.spec.nodes_only or t.kind not in ("SEQUENCE", "CHOICE"):
            return
        body = {"r": "the value it makes", "args": "its arguments", t.node: "the type node", t.ctype: "the type"}
        n = self.ops_name(t)
        if t.kind == "SEQUENCE":
            params = [m for m in members if not m[3].optional]
            taken = {name: ("%s_Make" % n, use) for name, use in body.items() if name != "args" or params}
            taken.update({ctype: ("%s_Make" % n, "the C++ type of its parameters")
                          for ctype in {self.spec.ctype_of(m[3].type) for m in params}})
            check_taken(t.ctype, [m[:3] for m in params], taken)
        else:
            for name, what, line, a in members:
                taken = {k: ("%s_Make_%s" % (n, name), use) for k, use in body.items() if k != "args"}
                check_taken(t.ctype, [(name, what, line)], taken)

    def choice_names(self):
        """(name, line) of every name the part's CHOICE enums declare."""
        for t in self.all_types():
            if t.kind in UNIONS:
                enum, items, count = alternative_names(t)
                yield enum, t.line
                for item, (_, _, line) in zip(items, alternatives(t)):
                    yield item, line
                yield count, t.line

    # ------------------------------------------------------------ operations
    def prototypes(self, t):
        """Signatures of the operations of one type (without the ';'); the
        nodes alone have none."""
        if self.spec.nodes_only:
            return []
        fam = self.spec.operations(t) if t.kind != "REF" else self.ref_family(t)
        n = self.ops_name(t)
        v = t.ctype if t.kind in ("SEQUENCE", "CHOICE", "SEQUENCE_OF") else None
        sigs = []
        if fam in ("SEQUENCE_HEAP", "CHOICE_HEAP", "LIST"):
            sigs.append("void %s_Assign(%s* target, %s source, AssignFlags flags)" % (n, v, v))
        if fam in ("SEQUENCE", "SEQUENCE_HEAP", "CHOICE", "CHOICE_HEAP", "LIST"):
            sigs.append("void %s_Init(%s* target)" % (n, v))
            sigs.append("int %s_Equal(%s a, %s b)" % (n, v, v))
        if fam in ("SEQUENCE_HEAP", "CHOICE_HEAP", "LIST"):
            sigs.append("void %s_Free(%s* value)" % (n, v))
        if fam in ("SEQUENCE", "SEQUENCE_HEAP"):
            args = ", ".join("%s %s" % (self.spec.ctype_of(m.type), field_name(m.name))
                             for m in t.members if not m.optional)
            sigs.append("%s %s_Make(%s)" % (v, n, args))
        if fam in ("CHOICE", "CHOICE_HEAP"):
            for m in t.members:
                sigs.append("%s %s_Make_%s(%s %s)" % (v, n, m.name, self.spec.ctype_of(m.type), field_name(m.name)))
        if fam in ("SEQUENCE_HEAP", "CHOICE_HEAP", "LIST"):
            sigs.append("int %s_Decode(OctetString encoding, %s* target)" % (n, v))
        if fam == "DECODE":
            sigs.append("int %s_Decode(OctetString encoding, %s* target)" % (n, self.value_ctype(t)))
        if fam == "LIST":
            e = self.spec.ctype_of(t.element)
            sigs += ["%s* %s_Modify(%s* list, int32_t position)" % (e, n, v),
                     "void %s_AppendNodes(%s* target, %s source)" % (n, v, v),
                     "%s %s_Empty()" % (v, n),
                     "%s %s_Make(%s element)" % (v, n, e),
                     "int32_t %s_Length(%s list)" % (n, v),
                     "%s %s_First(%s list)" % (e, n, v),
                     "%s %s_Last(%s list)" % (e, n, v),
                     "%s %s_Concat(%s a, %s b)" % (v, n, v, v),
                     "%s %s_Substring(%s list, int32_t start, int32_t count)" % (v, n, v),
                     "void %s_Append(%s* list, %s element)" % (n, v, e),
                     "void %s_AppendCallback(void* list, void* element)" % n]
        if fam == "ENUM":
            e = self.spec.ctype_of(t)
            sigs += ["%s %s_Get(const %s* value)" % (e, n, e),
                     "%s %s_Set(%s* value, %s position)" % (e, n, e, e)]
        return sigs

    def value_ctype(self, t):
        if t is t.owner.type:
            return t.owner.name
        return self.spec.ctype_of(t) if t.kind == "REF" else BUILTIN_CTYPE[t.kind]

    def ref_family(self, t):
        return "DECODE" if self.spec.has_heap(t) else None

    def bodies(self, t):
        """The operations' definitions: each hands the type's node to the engine."""
        fam = self.spec.operations(t) if t.kind != "REF" else self.ref_family(t)
        node = "&" + t.node
        out = []
        for sig in self.prototypes(t):
            op = sig.split("(")[0].split()[-1][len(self.ops_name(t)) + 1:]
            out.append(sig + " {")
            out.append("  " + self.body(t, fam, op, node))
            out.append("}")
        return out

    def body(self, t, fam, op, node):
        n = self.ops_name(t)
        if op == "Assign":
            return "ValueAssign(%s, target, &source, flags);" % node
        if op == "Init":
            return "ValueInit(%s, target);" % node
        if op == "Equal":
            return "return ValueEqual(%s, &a, &b);" % node
        if op == "Free":
            return "ValueFree(%s, value);" % node
        if op == "Decode":
            return "return ValueDecode(%s, encoding, target, sizeof *target);" % node
        if fam == "LIST":
            e = self.spec.ctype_of(t.element)
            return {
                "Modify": "return static_cast<%s*>(ListModify(%s, list, position));" % (e, node),
                "AppendNodes": "ListAppendNodes(%s, target, source);" % node,
                "Empty": "return SequenceOf{};",
                "Make": "return ListMake(%s, &element);" % node,
                "Length": "return ListLength(%s, list);" % node,
                "First": "%s r; ListFirst(%s, list, &r, sizeof r); return r;" % (e, node),
                "Last": "%s r; ListLast(%s, list, &r, sizeof r); return r;" % (e, node),
                "Concat": "return ListConcat(%s, a, b);" % node,
                "Substring": "return ListSubstring(%s, list, start, count);" % node,
                "Append": "ListAppend(%s, list, &element);" % node,
                "AppendCallback": "ListAppend(%s, static_cast<SequenceOf*>(list), element);" % node,
            }[op]
        if op == "Get":
            return "return *value;"
        if op == "Set":
            return "*value = position; return position;"
        if op == "Make":
            args = [field_name(m.name) for m in t.members if not m.optional]
            if not args:
                return "%s r; ValueMake(%s, &r, sizeof r, nullptr); return r;" % (t.ctype, node)
            return "%s r; const void* args[] = {%s}; ValueMake(%s, &r, sizeof r, args); return r;" % (
                t.ctype, ", ".join("&" + a for a in args), node)
        if op.startswith("Make_"):
            alt = op[len("Make_"):]
            i = [m.name for m in t.members].index(alt)
            return "%s r; ValueMakeChoice(%s, &r, sizeof r, %d, &%s); return r;" % (
                t.ctype, node, i, field_name(alt))
        raise AssertionError(op)

    # ----------------------------------------------------------------- nodes
    def source(self):
        if self.spec.nodes_only:
            out = [self.generated_from(), '#include "%s/%s.h"' % (self.folder, self.mod.name), "",
                   "#include <cstddef>", "#include <cstring>", "", '#include "%s"' % SOURCE_INCLUDES[True], "",
                   "namespace {", ""] + self.word_callbacks()
        else:
            out = [self.generated_from(), '#include "protocol/%s.h"' % self.mod.name, "",
                   "#include <cstddef>", "", '#include "%s"' % SOURCE_INCLUDES[False], "",
                   "namespace {", ""]
        nodes = []
        asserts = []
        for nt in self.named:
            for t in [nt.type] + nt.inline:
                pre, node = self.node(t, asserts)
                out += pre
                nodes += node
        out.append("}  // namespace")
        out.append("")
        out += nodes
        for nt in self.named:
            for _, m in nt.tagged:
                out.append("const TypeNode %s = {.TypeClass = tc_TAGGED, .Name = \"%s\", "
                           ".TagClass = tg_CONTEXT, .TagNumber = %d, .Tagged = {.BaseType = &%s, "
                           ".TagKind = %s}};" % (m.node, m.node, m.tag, self.spec.node_of(m.type),
                                                  tag_kind(m.explicit)))
        out.append("")
        out += asserts
        out.append("")
        if not self.spec.nodes_only:
            for t in self.all_types():
                out += self.bodies(t)
            out += self.module_init()
            out += self.declared_appends()
            out.append("")
        out.append("const TypeNode* const %s_Types[] = {" % self.mod.name)
        out += ["    &%s," % nt.type.node for nt in self.named]
        out.append("};")
        out.append("const uint32_t %s_TypeCount = %d;" % (self.mod.name, len(self.named)))
        return "\n".join(out) + "\n"

    def word_callbacks(self):
        """The callbacks the nodes share when there is no value engine: an
        ENUMERATED value is the item's position in one word."""
        if not any(t.kind == "ENUMERATED" for t in self.all_types()):
            return []
        return ["uint32_t EnumWordGet(const void* value) { return *static_cast<const uint32_t*>(value); }",
                "void EnumWordPut(void* value, uint32_t position) { *static_cast<uint32_t*>(value) = position; }",
                ""]

    def head(self, t, type_class, number, tag_class="tg_UNIVERSAL"):
        return "const TypeNode %s = {.TypeClass = %s, .Name = \"%s\", .TagClass = %s, .TagNumber = %d, " % (
            t.node, type_class, t.node, tag_class, number)

    def node(self, t, asserts):
        """(definitions before the nodes, the node) of one named or inline type."""
        k = t.kind
        c = t.node  # prefix for helper constants
        pre = []

        def const(suffix, ctype, value):
            pre.append("const %s %s_%s = %s;" % (ctype, c, suffix, value))
            return "&%s_%s" % (c, suffix)

        if k == "REF" or (t is t.owner.type and not needs_own_node(t)):
            # a named type defined as another type, or as an unconstrained built-in one
            base = self.spec.node_of(t) if k == "REF" else BUILTIN_NODE[k]
            return pre, [self.head(t, "tc_DEFINED", 0) + ".Ref = {.BaseType = &%s}};" % base]
        if k == "TAGGED":
            explicit = self.spec.explicit(t.owner.module, t.element, t.tag_kind, t.owner.name, t.line)
            return pre, [self.head(t, "tc_TAGGED", t.tag, "tg_CONTEXT") + ".Tagged = {.BaseType = &%s, "
                         ".TagKind = %s}};" % (self.spec.node_of(t.element), tag_kind(explicit))]
        if k == "OPEN_ID":
            return pre, [self.head(t, "tc_OPEN_IDENTIFIER", 0) +
                         ".Ref = {.BaseType = &%s}};" % self.spec.node_of(t.base)]
        if k == "INTEGER":
            lo = const("lower", "int32_t", t.lower) if t.lower is not None else "nullptr"
            hi = const("upper", "int32_t", t.upper) if t.upper is not None else "nullptr"
            return pre, [self.head(t, "tc_INTEGER", 2) +
                         ".Integer = {.LowerBound = %s, .UpperBound = %s, .Extensible = %d}};" % (
                             lo, hi, t.extensible)]
        if k in CHAR_STRINGS:
            mx = const("max", "int32_t", t.upper) if t.upper is not None else "nullptr"
            alphabet = "nullptr" if t.alphabet is None else c_text(t.alphabet)
            return pre, [self.head(t, TYPE_CLASS[k], UNIVERSAL_NUMBER[k]) +
                         ".Chars = {.MinSize = %d, .MaxSize = %s, .Extensible = %d, .Alphabet = %s, "
                         ".AlphabetLen = %d}};" % (t.lower or 0, mx, t.extensible, alphabet,
                                                   len(t.alphabet or ""))]
        if k in ("OCTET_STRING", "BIT_STRING"):
            mx = const("max", "int32_t", t.upper) if t.upper is not None else "nullptr"
            return pre, [self.head(t, TYPE_CLASS[k], UNIVERSAL_NUMBER[k]) +
                         ".Sized = {.MinSize = %d, .MaxSize = %s, .Extensible = %d}};" % (
                             t.lower or 0, mx, t.extensible)]
        rc = const("root", "uint32_t", t.root_count) if t.root_count is not None else "nullptr"
        if k == "ENUMERATED":
            pre.append("const EnumItem %s_items[] = {" % c)
            root = t.root_count if t.root_count is not None else len(t.items)
            for i, (name, number) in enumerate(t.items):
                ext = i >= root
                pre.append("    {.Name = \"%s\", .Number = %d, .ItemFlag = %s, .Index = %d}," % (
                    name, number, "if_FromExtension" if ext else "if_FromRoot", i - root if ext else i))
            pre.append("};")
            return pre, [self.head(t, "tc_ENUMERATED", 10) +
                         ".Enumerated = {.Items = %s_items, .NumberOfItems = %d, .ValueSize = 4, "
                         ".GetValue = %s, .PutValue = %s, .RootCount = %s}};" % (
                             c, len(t.items), *self.enum_callbacks(), rc)]
        if k in LISTS:
            e = self.spec.ctype_of(t.element)
            asserts.append("static_assert(alignof(%s) <= SEQUENCE_OF_NODE_VALUE_OFFSET, "
                           "\"%s: element must sit right after the next pointer\");" % (e, t.node))
            mx = const("max", "int32_t", t.upper) if t.upper is not None else "nullptr"
            return pre, [self.head(t, TYPE_CLASS[k], UNIVERSAL_NUMBER[k]) +
                         ".List = {.ElementType = &%s, .ElementSize = sizeof(%s), "
                         ".IncludeComponent = %s, .MinSize = %d, .MaxSize = %s, "
                         ".Extensible = %d}};" % (self.spec.node_of(t.element), e, self.list_append(t, pre),
                                                  t.lower or 0, mx, t.extensible)]
        ae = const("additions_end", "uint32_t", t.additions_end) if t.additions_end is not None else "nullptr"
        s = t.ctype
        groups = self.groups(t, pre)
        if k in STRUCTS:
            defaults = [self.default_init(m, pre) for m in t.members]
            pre.append("const Component %s_components[] = {" % c)
            for m, default in zip(t.members, defaults):
                f = field_name(m.name)
                if has_flag(m):
                    po = "offsetof(%s, %s) - offsetof(%s, %s)" % (s, present_name(m), s, f)
                    asserts.append("static_assert(offsetof(%s, %s) == offsetof(%s, %s) + sizeof(%s::%s), "
                                   "\"present flag must follow its component\");" % (
                                       s, present_name(m), s, f, s, f))
                else:
                    po = "0"
                pre.append("    {.Type = &%s, .Name = \"%s\", .Presence = %s, .Offset = offsetof(%s, %s), "
                           ".Size = sizeof(%s::%s), .PresentOffset = %s, .DefaultInit = %s, "
                           ".DefaultFree = nullptr}," % (
                               m.node, m.name, PRESENCE[m.presence], s, f, s, f, po, default))
            pre.append("};")
            comps = "%s_components" % c if t.members else "nullptr"
            return pre, [self.head(t, TYPE_CLASS[k], UNIVERSAL_NUMBER[k]) +
                         ".Struct = {.Components = %s, .NumberOfComponents = %d, .RootCount = %s, "
                         ".AdditionsEnd = %s, .ExtensionGroups = %s, .NumberOfGroups = %d}};" % (
                             comps, len(t.members), rc, ae, groups, len(t.groups))]
        if k in UNIONS:
            asserts.append("static_assert(sizeof(%s::index) == sizeof(int32_t) && offsetof(%s, index) == 0, "
                           "\"the index is the value's first 32-bit word\");" % (s, s))
        if k == "CHOICE":
            pre.append("const Alternative %s_alternatives[] = {" % c)
            for i, m in enumerate(t.members):
                pre.append("    {.Type = &%s, .Name = \"%s\", .Presence = %s, .InterfaceTag = %d, "
                           ".Size = sizeof(%s::%s)}," % (m.node, m.name,
                                                         "ap_Absent" if m.presence == "ABSENT" else "ap_Normal",
                                                         i, s, field_name(m.name)))
            pre.append("};")
            return pre, [self.head(t, "tc_CHOICE", 0) +
                         ".Choice = {.Alternatives = %s_alternatives, .NumberOfAlternatives = %d, "
                         ".UnionOffset = offsetof(%s, %s), .PresentSize = sizeof(%s::index), "
                         ".RootCount = %s, .ExtensionGroups = %s, .NumberOfGroups = %d}};" % (
                             c, len(t.members), s, field_name(t.members[0].name), s, rc, groups,
                             len(t.groups))]
        if k == "OPEN":
            return pre, [self.open_node(t, pre)]
        raise AssertionError("no node for %s" % k)

    # ------------------------------------------- what only the nodes-only run writes
    def enum_callbacks(self):
        if self.spec.nodes_only:
            return "EnumWordGet", "EnumWordPut"
        return "ValueEnumGet", "ValueEnumPut"

    def list_append(self, t, pre):
        """The list's append callback: the value engine's, or one that links
        a copy of the element (a SET OF element once) at the tail."""
        if not self.spec.nodes_only:
            return "%s_AppendCallback" % self.ops_name(t)
        name = "%s_append" % t.node
        node, offset = ("SetOfNode", "SET_OF_NODE_VALUE_OFFSET") if t.kind == "SET_OF" else \
            ("SequenceOfNode", "SEQUENCE_OF_NODE_VALUE_OFFSET")
        e = self.spec.ctype_of(t.element)
        pre += ["void %s(void* list, void* element) {" % name,
                "  SequenceOf* l = static_cast<SequenceOf*>(list);",
                "  auto* n = static_cast<%s*>(Malloc(static_cast<uint32_t>(%s + sizeof(%s))));" % (node, offset, e),
                "  n->next = nullptr;"]
        if t.kind == "SET_OF":
            pre.append("  n->NoOfItems = 1;")
        pre += ["  std::memcpy(reinterpret_cast<char*>(n) + %s, element, sizeof(%s));" % (offset, e),
                "  auto* asNode = reinterpret_cast<SequenceOfNode*>(n);",
                "  if (l->tail != nullptr) l->tail->next = asNode;",
                "  else l->head = asNode;",
                "  l->tail = asNode;",
                "  ++l->length;",
                "}"]
        return name

    def groups(self, t, pre):
        if not t.groups:
            return "nullptr"
        pre.append("const ExtensionGroup %s_groups[] = {%s};" % (
            t.node, ", ".join("{%d, %d}" % g for g in t.groups)))
        return "%s_groups" % t.node

    def default_init(self, m, pre):
        """The setter of a DEFAULT component: its value in the field's word."""
        if m.presence != "DEFAULT":
            return "nullptr"
        name = "%s_default" % m.node
        pre.append("void %s(void* field) { *static_cast<int32_t*>(field) = %d; }" % (name, m.default_value))
        return name

    def open_node(self, t, pre):
        """An open type: one object per alternative, chosen by the value of
        the related identifier component."""
        c, s = t.node, t.ctype
        for i, value in enumerate(t.identifier_values):
            pre.append("const int32_t %s_id%d = %d;" % (c, i, value))
            pre.append("int %s_match%d(const void* id) { return id != nullptr && "
                       "*static_cast<const int32_t*>(id) == %s_id%d; }" % (c, i, c, i))
        pre.append("const OpenObject %s_objects[] = {" % c)
        for i, (name, a, _) in enumerate(alternatives(t)):
            pre.append("    {.Type = &%s, .Name = \"%s\", .InterfaceTag = %d, .Identifier = &%s_id%d, "
                       ".Match = %s_match%d}," % (self.spec.node_of(a), name, i, c, i, c, i))
        pre.append("};")
        first = field_name(alternatives(t)[0][0])
        return (self.head(t, "tc_OPEN", 0) +
                ".Open = {.Table = {%s_objects, %d}, .UnionOffset = offsetof(%s, %s), "
                ".PresentSize = sizeof(%s::index), .IdentifierType = &%s, .IdentifierPath = \"%s\"}};" % (
                    c, len(t.objects), s, first, s, t.identifier.type.node, t.relation))

    def declared_appends(self):
        """The part's list append callbacks are the value engine's append:
        the decoder may build those lists in place."""
        lists = [t for t in self.all_types() if t.kind == "SEQUENCE_OF"]
        if not lists:
            return []
        out = ["", "namespace {", "const bool kListAppendsDeclared = [] {"]
        for t in lists:
            out.append("  ASN1DeclareListAppend(%s_AppendCallback);" % self.ops_name(t))
        out += ["  return true;", "}();", "}  // namespace"]
        return out

    def module_init(self):
        flag = "g%sOnce" % self.mod.name
        out = ["", "static int32_t %s = 0;" % flag, "", "void %s_Init() {" % self.mod.name,
               "  if (%s) return;" % flag, "  %s = 1;" % flag]
        for dep in self.mod.uses:
            out.append("  %s_Init();" % dep)
        out.append("}")
        return out


def tag_kind(explicit):
    return "tk_Explicit" if explicit else "tk_Implicit"


def c_text(chars):
    """chars as a C++ string literal."""
    return '"%s"' % "".join("\\" + ch if ch in '"\\' else ch for ch in chars)
