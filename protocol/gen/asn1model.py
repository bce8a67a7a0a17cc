"""Resolves the parsed modules into the facts the emitter needs.

For every named type: its value's C++ type, its node name, the nodes of the
types written inside it and of its components and alternatives (numbered as
yASN1_<Type>_INLINE_<n>: first the inline types in pre-order, then the TAGGED
node of every component and alternative, those of the named type first and
then those of each inline SEQUENCE, SET or CHOICE in the same pre-order),
whether its values have heap parts, and which operations it gets. Under
AUTOMATIC TAGS the components get their tags here; presence constraints,
DEFAULT values and the objects of open types are resolved here too.
"""

import re

from asn1parse import AsnError, CHAR_STRINGS, at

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
    "SET_OF": "SequenceOf",
}
for _k in CHAR_STRINGS:
    BUILTIN_CTYPE[_k] = "Charstring"

HEAP_KINDS = {"OCTET_STRING", "BIT_STRING", "OBJECT_IDENTIFIER", "SEQUENCE_OF", "SET_OF"} | set(CHAR_STRINGS)

STRUCTS = ("SEQUENCE", "SET")           # components in a struct
UNIONS = ("CHOICE", "OPEN")             # an index and a union
LISTS = ("SEQUENCE_OF", "SET_OF")

# Forms whose values the value run-time (protocol/ValueEngine.cpp) does not
# serve: read only when the nodes alone are generated.
NODES_ONLY_KINDS = {"SET": "SET", "SET_OF": "SET OF", "OPEN": "an open type",
                    "OPEN_ID": "an open type's identifier", "TAGGED": "a tagged type"}

CPP_KEYWORDS = set("""alignas alignof and and_eq asm auto bitand bitor bool break case
catch char char8_t char16_t char32_t class compl concept const consteval constexpr
constinit const_cast continue co_await co_return co_yield decltype default delete do
double dynamic_cast else enum explicit export extern false float for friend goto if
inline int long mutable namespace new noexcept not not_eq nullptr operator or or_eq
private protected public register reinterpret_cast requires return short signed sizeof
static static_assert static_cast struct switch template this thread_local throw true
try typedef typeid typename union unsigned using virtual void volatile wchar_t while
xor xor_eq""".split())
# The names a member does not keep in C++: the keywords, and the CHOICE's
# index field.
RENAMED_MEMBERS = CPP_KEYWORDS | {"index"}


def field_name(name):
    """C++ member name of a component or alternative (the ASN.1 name unless
    it is a C++ keyword or the CHOICE index field)."""
    return name + "_" if name in RENAMED_MEMBERS else name


def alternatives(t):
    """(name, Type, line) of the alternatives of a CHOICE, or of the objects
    of an open type, in position order."""
    if t.kind == "OPEN":
        return [(o.name, o.settings[t.type_field], o.line) for o in t.objects]
    return [(m.name, m.type, m.line) for m in t.members]


def alternative_names(t):
    """The C++ names of a CHOICE's alternatives (or an open type's objects),
    the values of its index: (enum type, [enumerator per alternative in
    position order], count)."""
    return (t.ctype + "_Alternative", ["%s_%s" % (t.ctype, name) for name, _, _ in alternatives(t)],
            t.ctype + "_AlternativeCount")


def enumerated_names(t):
    """The C++ names of an ENUMERATED type's items, the values of its word:
    [(enumerator, position)] in node order, each the type's name and the
    item's (a hyphen as an underscore)."""
    return [("%s_%s" % (t.ctype, name.replace("-", "_")), i) for i, (name, _) in enumerate(t.items)]


def has_flag(m):
    """Whether a component is followed by its present flag."""
    return m.presence in ("OPTIONAL", "DEFAULT")


def needs_own_node(t):
    """A type written inside another gets a node of its own unless it is a
    reference or an unconstrained built-in type."""
    if t.kind in STRUCTS + UNIONS + LISTS + ("ENUMERATED", "OPEN_ID", "TAGGED"):
        return True
    if t.kind in ("INTEGER", "OCTET_STRING", "BIT_STRING") or t.kind in CHAR_STRINGS:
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
    def __init__(self, modules, nodes_only=False):
        self.modules = modules
        self.nodes_only = nodes_only
        self.named = {}
        for mod in modules:
            for name, t in mod.assignments:
                if name in self.named:
                    raise AsnError("%s: type %s defined twice" % (at(t.line), name))
                self.named[name] = Named(mod, name, t)
        self.by_module = {m.name: [self.named[n] for n, _ in m.assignments] for m in modules}
        for mod in modules:
            for dep in mod.uses:
                if dep not in self.by_module:
                    raise AsnError("%s: module %s imports from unknown module %s" % (at(mod.line), mod.name, dep))
            for obj in mod.objects.values():
                for setting in obj.settings.values():
                    if not isinstance(setting, int):
                        self._check_refs(mod, setting)
        for nt in self.named.values():
            self._check_refs(nt.module, nt.type)
        for nt in self.named.values():
            if nt.type.kind == "TAGGED" and needs_own_node(nt.type.element):
                raise AsnError("%s: the tagged type %s takes a named or built-in type" % (
                    at(nt.type.line), nt.name))
            for t in walk(nt.type):
                self._resolve(nt.module, t)
        for nt in self.named.values():
            self._number(nt)
        self._heap = {}

    # ------------------------------------------------------------------
    def _check_refs(self, mod, t):
        if t.kind == "REF":
            target = self.named.get(t.ref)
            if target is None:
                raise AsnError("%s: unknown type %s" % (at(t.line), t.ref))
            if target.module is not mod and mod.imports.get(t.ref) != target.module.name:
                raise AsnError("%s: %s is not imported from %s" % (at(t.line), t.ref, target.module.name))
        if t.kind in ("OPEN_ID", "OPEN"):
            entry = mod.object_sets.get(t.object_set)
            if entry is None or entry[0] != t.cls:
                raise AsnError("%s: %s is no object set of class %s" % (at(t.line), t.object_set, t.cls))
            t.objects = []
            for name in entry[1]:
                obj = mod.objects.get(name)
                if obj is None or obj.cls != t.cls:
                    raise AsnError("%s: %s is no object of class %s" % (at(entry[2]), name, t.cls))
                t.objects.append(obj)
            if t.kind == "OPEN_ID":
                t.base = mod.classes[t.cls].fields[t.field][1]
                self._check_refs(mod, t.base)
            else:
                t.type_field = t.field
        for child in children(t):
            if child.kind == "TAGGED":
                raise AsnError("%s: a tagged type is read only as a type of its own" % at(child.line))
            self._check_refs(mod, child)

    def _resolve(self, mod, t):
        """Tags, presence, defaults and open types of one written type."""
        if self.nodes_only is False and t.kind in NODES_ONLY_KINDS:
            raise AsnError("%s: %s needs --nodes-only (the value run-time does not serve it)" % (
                at(t.line), NODES_ONLY_KINDS[t.kind]))
        if t.kind == "OPEN_ID":
            if needs_own_node(t.base) or self.resolve(t.base).kind != "INTEGER":
                raise AsnError("%s: the identifier field %s takes a named or built-in INTEGER" % (
                    at(t.line), t.field))
        if t.kind == "OPEN":
            for o in t.objects:
                if needs_own_node(o.settings[t.type_field]):
                    raise AsnError("%s: the object %s takes a named or built-in type" % (at(o.line), o.name))
        if t.kind not in STRUCTS + ("CHOICE",):
            return
        if t.kind == "CHOICE" and not t.members:
            raise AsnError("%s: a CHOICE without alternatives" % at(t.line))
        self._tag_automatically(mod, t)
        self._presence(t)
        for m in t.members:
            if m.default is not None:
                self._default(m)
            if m.type.kind == "OPEN":
                self._relate(t, m)

    def _tag_automatically(self, mod, t):
        """X.680 25.3: under AUTOMATIC TAGS, components written without tags
        are numbered from 0, the root components first, then the additions."""
        written = [m.tag is not None for m in t.members]
        if all(written):
            return
        if any(written):
            raise AsnError("%s: tag every component of this type or none" % at(t.line))
        n = len(t.members)
        root_end = t.root_count if t.root_count is not None else n
        additions_end = t.additions_end if t.additions_end is not None else n
        order = list(range(root_end)) + list(range(additions_end, n)) + list(range(root_end, additions_end))
        for number, i in enumerate(order):
            t.members[i].tag = number

    def _presence(self, t):
        """MANDATORY, OPTIONAL, DEFAULT, PRESENT or ABSENT of each component,
        from the way it is written and the type's WITH COMPONENTS."""
        for m in t.members:
            m.presence = "DEFAULT" if m.default is not None else "OPTIONAL" if m.optional else "MANDATORY"
        if t.presence is None:
            return
        if not self.nodes_only:
            raise AsnError("%s: WITH COMPONENTS needs --nodes-only (the value run-time does not serve it)"
                           % at(t.line))
        full, marks = t.presence
        by_name = {m.name: m for m in t.members}
        for name in marks:
            if name not in by_name:
                raise AsnError("%s: WITH COMPONENTS names no component %s" % (at(t.line), name))
        for m in t.members:
            mark = marks.get(m.name, "ABSENT" if full and m.presence == "OPTIONAL" else None)
            if t.kind == "CHOICE":
                mark = marks.get(m.name, "ABSENT" if full else None)
                if mark == "PRESENT":
                    raise AsnError("%s: PRESENT on an alternative is not supported" % at(t.line))
                m.presence = "ABSENT" if mark == "ABSENT" else "MANDATORY"
            elif mark in ("PRESENT", "ABSENT"):
                if m.presence == "DEFAULT" or (m.presence == "MANDATORY" and mark == "ABSENT"):
                    raise AsnError("%s: %s is not OPTIONAL and cannot be made %s" % (at(t.line), m.name, mark))
                if m.presence == "OPTIONAL":
                    m.presence = mark

    def _default(self, m):
        """The DEFAULT value as the value's word holds it: BOOLEAN 1 or 0,
        the INTEGER, or the ENUMERATED item's position. An INTEGER outside
        its type's range is refused, as the coder's check would refuse the
        value that an absent component then decodes to (a range with an
        extension marker takes any number)."""
        if not self.nodes_only:
            raise AsnError("%s: DEFAULT needs --nodes-only (the value run-time does not serve it)" % at(m.line))
        target = self.resolve(m.type)
        words = {"BOOLEAN": {"TRUE": 1, "FALSE": 0}}.get(target.kind)
        if target.kind == "ENUMERATED":
            words = {name: i for i, (name, _) in enumerate(target.items)}
        if words is not None and m.default in words:
            m.default_value = words[m.default]
        elif target.kind == "INTEGER" and re.match(r"-?\d+$", m.default):
            m.default_value = int(m.default)
            low, high = target.lower, target.upper
            if not target.extensible and ((low is not None and m.default_value < low) or
                                          (high is not None and m.default_value > high)):
                raise AsnError("%s: the DEFAULT %s of %s is outside its type's range %s..%s" % (
                    at(m.line), m.default, m.name, "MIN" if low is None else low, "MAX" if high is None else high))
        else:
            raise AsnError("%s: the DEFAULT %s of %s is not supported" % (at(m.line), m.default, m.name))

    def _relate(self, t, m):
        """The component whose value selects the object of the open type m."""
        rel = next((x for x in t.members if x.name == m.type.relation), None)
        if rel is None or rel.type.kind != "OPEN_ID" or rel.type.object_set != m.type.object_set:
            raise AsnError("%s: @%s names no identifier of %s in this type" % (
                at(m.line), m.type.relation, m.type.object_set))
        m.type.identifier = rel
        field = rel.type.field
        m.type.identifier_values = [o.settings[field] for o in m.type.objects]

    def _number(self, nt):
        t = nt.type
        t.node = "yASN1_" + nt.name
        t.ctype = nt.name
        t.owner = nt
        pending = [t]

        def inline(x):
            for child in children(x):
                if needs_own_node(child):
                    child.node = "%s_INLINE_%d" % (t.node, len(nt.inline))
                    child.ctype = child.node[len("yASN1_"):]
                    child.owner = nt
                    nt.inline.append(child)
                    inline(child)
        inline(t)
        for x in pending + nt.inline:
            if x.kind in STRUCTS + ("CHOICE",):
                for m in x.members:
                    m.node = "%s_INLINE_%d" % (t.node, len(nt.inline) + len(nt.tagged))
                    m.explicit = self._explicit(nt.module, m)
                    nt.tagged.append((x, m))

    def _explicit(self, mod, m):
        return self.explicit(mod, m.type, m.tag_kind, m.name, m.line)

    def explicit(self, mod, t, tag_kind, name, line):
        """Whether a tag over t is EXPLICIT: as written, else always over a
        CHOICE or an open type, else by the module's default (IMPLICIT under
        AUTOMATIC TAGS)."""
        is_choice = self.resolve(t).kind == "CHOICE"
        if tag_kind == "IMPLICIT" and (is_choice or t.kind == "OPEN"):
            raise AsnError("%s: an IMPLICIT tag on the %s %s" % (
                at(line), "CHOICE" if is_choice else "open type", name))
        if tag_kind is not None:
            return tag_kind == "EXPLICIT"
        return is_choice or t.kind == "OPEN" or mod.tag_default == "EXPLICIT"

    # ------------------------------------------------------------------
    def resolve(self, t):
        """The type behind references."""
        seen = set()
        while t.kind == "REF":
            if t.ref in seen:
                raise AsnError("%s: %s is defined as itself" % (at(t.line), t.ref))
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
        if hasattr(t, "ctype") and t.kind in STRUCTS + UNIONS + LISTS + ("ENUMERATED",):
            return t.ctype
        if t.kind == "OPEN_ID":
            return self.ctype_of(t.base)
        if t.kind == "TAGGED":
            return self.ctype_of(t.element)
        return BUILTIN_CTYPE[t.kind]

    def has_heap(self, t):
        t = self.resolve(t)
        key = id(t)
        if key not in self._heap:
            self._heap[key] = False  # no value holds itself
            if t.kind in HEAP_KINDS:
                self._heap[key] = True
            elif t.kind in STRUCTS + UNIONS:
                self._heap[key] = any(self.has_heap(a) for _, a, _ in alternatives(t)) \
                    if t.kind in UNIONS else any(self.has_heap(m.type) for m in t.members)
            elif t.kind == "TAGGED":
                self._heap[key] = self.has_heap(t.element)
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
    """The types written inside t (an open type's objects and a class's
    fields are written elsewhere)."""
    if t.kind in STRUCTS + ("CHOICE",):
        return [m.type for m in t.members]
    if t.kind in LISTS:
        return [t.element]
    return []


def walk(t):
    """t and every type written inside it, in pre-order."""
    yield t
    for child in children(t):
        yield from walk(child)
