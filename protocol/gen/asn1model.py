"""Resolves the parsed modules into the facts the emitter needs.

For every named type: its value's C++ type, its node name, the nodes of the
types written inside it and of its components and alternatives (numbered as
yASN1_<Type>_INLINE_<n>: first the inline types in pre-order, then the TAGGED
node of every component and alternative, those of the named type first and
then those of each inline SEQUENCE or CHOICE in the same pre-order), whether
its values have heap parts, and which operations it gets.
"""

from asn1parse import AsnError, CHAR_STRINGS

BUILTIN_NODE = {
    "INTEGER": "yASN1_INTEGER", "BOOLEAN": "yASN1_BOOLEAN", "NULL": "yASN1_NULL",
    "OCTET_STRING": "yASN1_OCTET_STRING", "BIT_STRING": "yASN1_BIT_STRING",
    "OBJECT_IDENTIFIER": "yASN1_OBJECT_IDENTIFIER", "REAL": "yASN1_REAL",
    "IA5String": "yASN1_IA5String", "NumericString": "yASN1_NumericString",
    "PrintableString": "yASN1_PrintableString", "VisibleString": "yASN1_VisibleString",
}

BUILTIN_CTYPE = {
    "INTEGER": "int32_t", "BOOLEAN": "int32_t", "NULL": "int32_t",
    "ENUMERATED": "int32_t", "REAL": "double",
    "OCTET_STRING": "OctetString", "BIT_STRING": "BitString",
    "OBJECT_IDENTIFIER": "ObjectIdentifier", "SEQUENCE_OF": "SequenceOf",
}
for _k in CHAR_STRINGS:
    BUILTIN_CTYPE[_k] = "Charstring"

HEAP_KINDS = {"OCTET_STRING", "BIT_STRING", "OBJECT_IDENTIFIER", "SEQUENCE_OF"} | set(CHAR_STRINGS)

CPP_KEYWORDS = set("""alignas alignof and and_eq asm auto bitand bitor bool break case
catch char char8_t char16_t char32_t class compl concept const consteval constexpr
constinit const_cast continue co_await co_return co_yield decltype default delete do
double dynamic_cast else enum explicit export extern false float for friend goto if
inline int long mutable namespace new noexcept not not_eq nullptr operator or or_eq
private protected public register reinterpret_cast requires return short signed sizeof
static static_assert static_cast struct switch template this thread_local throw true
try typedef typeid typename union unsigned using virtual void volatile wchar_t while
xor xor_eq index""".split())


def field_name(name):
    """C++ member name of a component or alternative (the ASN.1 name unless
    it is a C++ keyword or the CHOICE index field)."""
    return name + "_" if name in CPP_KEYWORDS else name


def alternative_names(t):
    """The C++ names of a CHOICE's alternatives, the values of its index:
    (enum type, [enumerator per alternative in position order], count)."""
    return (t.ctype + "_Alternative", ["%s_%s" % (t.ctype, m.name) for m in t.members],
            t.ctype + "_AlternativeCount")


def needs_own_node(t):
    """A type written inside another gets a node of its own unless it is a
    reference or an unconstrained built-in type."""
    if t.kind in ("SEQUENCE", "CHOICE", "SEQUENCE_OF", "ENUMERATED"):
        return True
    if t.kind == "INTEGER" or t.kind in CHAR_STRINGS:
        return t.constrained
    return False


class Named:
    """One named type with everything derived from it."""

    def __init__(self, module, name, type_):
        self.module = module
        self.name = name
        self.type = type_
        self.inline = []   # inline Types in node order (step 1)
        self.tagged = []   # (owner Type, Member) in node order (step 2)


class Spec:
    def __init__(self, modules):
        self.modules = modules
        self.named = {}
        for mod in modules:
            for name, t in mod.assignments:
                if name in self.named:
                    raise AsnError("line %d: type %s defined twice" % (t.line, name))
                self.named[name] = Named(mod, name, t)
        self.by_module = {m.name: [self.named[n] for n, _ in m.assignments] for m in modules}
        for mod in modules:
            for dep in mod.uses:
                if dep not in self.by_module:
                    raise AsnError("module %s imports from unknown module %s" % (mod.name, dep))
        for nt in self.named.values():
            self._check_refs(nt.module, nt.type)
        for nt in self.named.values():
            self._number(nt)
        self._heap = {}

    # ------------------------------------------------------------------
    def _check_refs(self, mod, t):
        if t.kind == "REF":
            target = self.named.get(t.ref)
            if target is None:
                raise AsnError("line %d: unknown type %s" % (t.line, t.ref))
            if target.module is not mod and mod.imports.get(t.ref) != target.module.name:
                raise AsnError("line %d: %s is not imported from %s" % (t.line, t.ref, target.module.name))
        for child in children(t):
            self._check_refs(mod, child)

    def _number(self, nt):
        t = nt.type
        t.node = "yASN1_" + nt.name
        t.ctype = nt.name
        t.owner = nt
        pending = [t]

        def walk(x):
            for child in children(x):
                if needs_own_node(child):
                    child.node = "%s_INLINE_%d" % (t.node, len(nt.inline))
                    child.ctype = child.node[len("yASN1_"):]
                    child.owner = nt
                    nt.inline.append(child)
                    walk(child)
        walk(t)
        for x in pending + nt.inline:
            if x.kind in ("SEQUENCE", "CHOICE"):
                for m in x.members:
                    m.node = "%s_INLINE_%d" % (t.node, len(nt.inline) + len(nt.tagged))
                    m.explicit = self._explicit(nt.module, m)
                    nt.tagged.append((x, m))

    def _explicit(self, mod, m):
        is_choice = self.resolve(m.type).kind == "CHOICE"
        if m.tag_kind == "IMPLICIT" and is_choice:
            raise AsnError("line %d: an IMPLICIT tag on the CHOICE %s" % (m.line, m.name))
        if m.tag_kind is not None:
            return m.tag_kind == "EXPLICIT"
        return is_choice or mod.tag_default == "EXPLICIT"

    # ------------------------------------------------------------------
    def resolve(self, t):
        """The type behind references."""
        seen = set()
        while t.kind == "REF":
            if t.ref in seen:
                raise AsnError("line %d: %s is defined as itself" % (t.line, t.ref))
            seen.add(t.ref)
            t = self.named[t.ref].type
        return t

    def node_of(self, t):
        """Name of the node that describes a type used as a component,
        alternative or element."""
        if t.kind == "REF":
            return self.named[t.ref].type.node
        if hasattr(t, "node"):
            return t.node
        return BUILTIN_NODE[t.kind]

    def ctype_of(self, t):
        if t.kind == "REF":
            return self.named[t.ref].type.ctype
        if hasattr(t, "ctype") and t.kind in ("SEQUENCE", "CHOICE", "SEQUENCE_OF"):
            return t.ctype
        return BUILTIN_CTYPE[t.kind]

    def has_heap(self, t):
        t = self.resolve(t)
        key = id(t)
        if key not in self._heap:
            self._heap[key] = False  # no value holds itself
            if t.kind in HEAP_KINDS:
                self._heap[key] = True
            elif t.kind in ("SEQUENCE", "CHOICE"):
                self._heap[key] = any(self.has_heap(m.type) for m in t.members)
        return self._heap[key]

    def is_choice(self, t):
        return self.resolve(t).kind == "CHOICE"

    def operations(self, t):
        """Which family of operations a named or inline type gets."""
        k = t.kind
        if k in ("SEQUENCE", "CHOICE"):
            return k + ("_HEAP" if self.has_heap(t) else "")
        if k == "SEQUENCE_OF":
            return "LIST"
        if k == "ENUMERATED":
            return "ENUM"
        if self.has_heap(t):
            return "DECODE"
        return None


def children(t):
    if t.kind in ("SEQUENCE", "CHOICE"):
        return [m.type for m in t.members]
    if t.kind == "SEQUENCE_OF":
        return [t.element]
    return []
