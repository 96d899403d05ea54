/*
 * dendrel: an in-memory XML element tree on expat and GLib.
 *
 * A document is read into a tree of DendrelNode records whose fields callers
 * read directly; the tree is edited, walked and searched through the
 * functions below, written back out as indented XML and released with
 * dendrel_free_tree().
 *
 * Conventions that hold for every function:
 *  - A null node, name or other required argument makes a call do nothing
 *    and, where it returns something, return null. Nothing is reported.
 *  - Every string passed in is copied; the caller keeps its own.
 *  - All memory comes from GLib's allocator. A tree belongs to its top node
 *    and is released whole by dendrel_free_tree(). Lists returned by the
 *    traversal and search functions belong to the caller, who frees them with
 *    g_list_free() alone, never the nodes in them.
 *  - The library keeps no global state: calls on different trees may run in
 *    parallel; calls that touch one tree must be serialized by the caller.
 *  - No function recurses over the tree: a document nested a million deep
 *    is read, walked, searched, written and released like any other.
 *
 * C++ programs may include dendrel.hpp instead: owning trees, views of
 * nodes, ranges, std::string_view and exceptions over these functions,
 * header-only. In C++ the flag types combine with | & ^ ~ as in C.
 */
#ifndef DENDREL_H
#define DENDREL_H

#include <glib.h>

#if defined(_WIN32)
#define DENDREL_API
#elif defined(__GNUC__) || defined(__clang__)
#define DENDREL_API __attribute__((visibility("default")))
#else
#define DENDREL_API
#endif

#ifdef __cplusplus
#define DENDREL_NOEXCEPT noexcept
extern "C" {
#else
#define DENDREL_NOEXCEPT
#endif

#define DENDREL_VERSION_MAJOR 0
#define DENDREL_VERSION_MINOR 1
#define DENDREL_VERSION_MICRO 0

typedef struct DendrelNode DendrelNode;
typedef struct DendrelAttribute DendrelAttribute;

/*
 * One XML element. The field order, types and meaning are part of the
 * interface. Change the link fields (parent, children, depth) only through
 * the library's functions. The library allocates every node itself
 * (dendrel_create_node(), the readers, dendrel_copy_tree()) and keeps a
 * private part after these fields, so a node not made by the library, such
 * as a DendrelNode declared or allocated by the caller, must never be passed
 * to it. g_free() of a node still releases the whole record.
 */
struct DendrelNode {
  DendrelNode *parent;  /* enclosing element; null for the top of a tree */
  char *name;           /* element name without namespace; may be null */
  char *text;           /* trimmed character data, joined by line feeds */
  GList *attributes;    /* DendrelAttribute pointers, in the order set */
  GList *children;      /* DendrelNode pointers, in the order appended */
  char *namespace_uri;  /* namespace URI, or null */
  int depth;            /* distance from the top of the tree; 0 at the top */
};

/* One attribute; both strings are never null and belong to the node. */
struct DendrelAttribute {
  char *name;
  char *value; /* plain text, not escaped */
};

/* ---- Nodes and links ---------------------------------------------------- */

/* Allocates a node with every field null and depth 0; never returns null.
 * The node belongs to the caller until it is added beneath another node. */
DENDREL_API DendrelNode *dendrel_create_node(void) DENDREL_NOEXCEPT;

/* Detaches a node, with its subtree, from its parent; the node becomes the
 * top of a tree of its own (depth 0) that belongs to the caller again.
 * A null node or a node without a parent is left alone. */
DENDREL_API void dendrel_unlink_node(DendrelNode *node) DENDREL_NOEXCEPT;

/* Appends a child, with its subtree, at the end of parent's children,
 * detaching it from its former parent first (adding a present child again
 * moves it to the end). Depths of the moved subtree are updated. Does nothing
 * when either argument is null, or when child is parent itself or one of its
 * ancestors. */
DENDREL_API void dendrel_add_child(DendrelNode *parent,
                                   DendrelNode *child) DENDREL_NOEXCEPT;

/* Replace the node's name, text or namespace URI with a copy of the argument,
 * releasing the former string. A null string clears the field; a null node
 * does nothing. The argument may point into the field's own string. */
DENDREL_API void dendrel_set_name(DendrelNode *node,
                                  const char *name) DENDREL_NOEXCEPT;
DENDREL_API void dendrel_set_text(DendrelNode *node,
                                  const char *text) DENDREL_NOEXCEPT;
DENDREL_API void dendrel_set_namespace(DendrelNode *node,
                                       const char *namespace_uri)
    DENDREL_NOEXCEPT;

/* ---- Positional editing ------------------------------------------------ */

/*
 * Each of these costs O(1) for the links, whatever the number of siblings,
 * plus the update of a moved subtree's depths.
 */

/* Puts node, with its subtree, among the children of sibling's parent just
 * before sibling, detaching it from its former parent first (as
 * dendrel_add_child() moves a node); depths of the moved subtree are
 * updated. Does nothing when either argument is null, when sibling has no
 * parent, when node is sibling, or when node is sibling's parent or one of
 * its ancestors. */
DENDREL_API void dendrel_insert_before(DendrelNode *sibling,
                                       DendrelNode *node) DENDREL_NOEXCEPT;

/* As dendrel_insert_before(), putting node just after sibling. */
DENDREL_API void dendrel_insert_after(DendrelNode *sibling,
                                      DendrelNode *node) DENDREL_NOEXCEPT;

/* As dendrel_add_child(), putting child at the front of parent's children
 * (a present child moves to the front), with the same rules for null
 * arguments and for child being parent or one of its ancestors. */
DENDREL_API void dendrel_prepend_child(DendrelNode *parent,
                                       DendrelNode *child) DENDREL_NOEXCEPT;

/* Returns the node after node in its parent's children, or null for a null
 * node, a node without a parent or the last child. The node belongs to the
 * tree. */
DENDREL_API DendrelNode *dendrel_next_sibling(const DendrelNode *node)
    DENDREL_NOEXCEPT;

/* Returns the node before node in its parent's children, or null for a null
 * node, a node without a parent or the first child. The node belongs to the
 * tree. */
DENDREL_API DendrelNode *dendrel_previous_sibling(const DendrelNode *node)
    DENDREL_NOEXCEPT;

/* Returns a new tree equal to node's subtree in every field (names, texts,
 * namespace URIs, attributes in order, children in order, and what the
 * reader recorded of the source document), each string and record a fresh
 * copy; its top has no parent and depth 0 and belongs to the caller, who
 * releases it with dendrel_free_tree(). The source is only read. Null gives
 * null. Costs time in proportion to the subtree. */
DENDREL_API DendrelNode *dendrel_copy_tree(const DendrelNode *node)
    DENDREL_NOEXCEPT;

/* ---- Attributes --------------------------------------------------------- */

/* Sets an attribute to a copy of name and value: any attribute of that name
 * is removed and a new record is appended at the end of the list. Does
 * nothing when node, name or value is null. The arguments may be strings of
 * the attribute being replaced. */
DENDREL_API void dendrel_add_attribute(DendrelNode *node, const char *name,
                                       const char *value) DENDREL_NOEXCEPT;

/* Sets the value of the first attribute of that name to a copy of value,
 * where it stands in the list; when there is none, appends one as
 * dendrel_add_attribute() does. Other attributes of the name, which only a
 * caller can have made, are left alone. Does nothing when node, name or
 * value is null. value may be the attribute's own string. A faithful write
 * (DENDREL_WRITE_FAITHFUL) changes only the value's bytes. */
DENDREL_API void dendrel_set_attribute(DendrelNode *node, const char *name,
                                       const char *value) DENDREL_NOEXCEPT;

/* Returns the first attribute of that exact name (byte for byte), or null.
 * The record belongs to the node and is valid until the attribute is removed
 * or replaced or the tree is released. */
DENDREL_API DendrelAttribute *dendrel_get_attribute(DendrelNode *node,
                                                    const char *name)
    DENDREL_NOEXCEPT;

/* Returns the value of dendrel_get_attribute(node, name), or null. The string
 * belongs to the node, with the record's validity. */
DENDREL_API const char *dendrel_get_attribute_value(DendrelNode *node,
                                                    const char *name)
    DENDREL_NOEXCEPT;

/* Removes and releases every attribute of that name; the others keep their
 * order. A null node or name does nothing. name may be the name string of
 * one of the attributes being removed. */
DENDREL_API void dendrel_remove_attribute(DendrelNode *node,
                                          const char *name) DENDREL_NOEXCEPT;

/* ---- Release ------------------------------------------------------------ */

/* Releases a whole tree from its top node: every node, string, list and
 * attribute record. A node with a parent (depth not 0) is left alone; a null
 * node does nothing. Every pointer into the tree is invalid afterwards. */
DENDREL_API void dendrel_free_tree(DendrelNode *node) DENDREL_NOEXCEPT;

/* Detaches a node from its parent and releases it with its subtree; the
 * parent keeps its other children in order. A null node does nothing. */
DENDREL_API void dendrel_remove_node(DendrelNode *node) DENDREL_NOEXCEPT;

/* ---- Traversal ---------------------------------------------------------- */

/* Calls func(node, user_data) for the start node and each node below it, in
 * pre-order. A node's children list is read only after func has returned for
 * that node, so children func adds to the node it is given are visited.
 * func must not unlink, move or free the node it is given or any node between
 * the start node and it. A null node or func does nothing. */
DENDREL_API void dendrel_iterate_depth(DendrelNode *node, GFunc func,
                                       gpointer user_data) DENDREL_NOEXCEPT;

/* Calls func(node, user_data) for the start node, then, for each node of the
 * subtree taken in pre-order, for all of that node's children as one run in
 * list order. With root(A(A1(A11), A2), B(B1)) the order is root, A, B, A1,
 * A2, A11, B1. The same limits on func apply as for dendrel_iterate_depth().
 */
DENDREL_API void dendrel_iterate_width(DendrelNode *node, GFunc func,
                                       gpointer user_data) DENDREL_NOEXCEPT;

/* Returns a new list of every node of the subtree in pre-order, the start
 * node first; null for a null node. Free it with g_list_free(). */
DENDREL_API GList *dendrel_get_all_tags(DendrelNode *node) DENDREL_NOEXCEPT;

/* ---- Search ------------------------------------------------------------- */

/* Returns a new list of the nodes of the subtree (the start node included)
 * whose name equals name byte for byte, in pre-order; null when none match or
 * node or name is null. Free it with g_list_free(). */
DENDREL_API GList *dendrel_find_tags(DendrelNode *node,
                                     const char *name) DENDREL_NOEXCEPT;

/* Returns the first node, in pre-order, that dendrel_find_tags() would list,
 * or null. */
DENDREL_API DendrelNode *dendrel_find_tag(DendrelNode *node,
                                          const char *name) DENDREL_NOEXCEPT;

/* Like dendrel_find_tags(), keeping only the nodes whose attribute
 * attribute_name has exactly the value attribute_value; with a null
 * attribute_value, only the nodes that lack that attribute. A null
 * attribute_name gives null. Free the list with g_list_free(). */
DENDREL_API GList *dendrel_find_tags_with_attribute(DendrelNode *node,
                                                    const char *name,
                                                    const char *attribute_name,
                                                    const char *attribute_value)
    DENDREL_NOEXCEPT;

/* Returns the first node that dendrel_find_tags_with_attribute() would list,
 * or null. */
DENDREL_API DendrelNode *dendrel_find_tag_with_attribute(
    DendrelNode *node, const char *name, const char *attribute_name,
    const char *attribute_value) DENDREL_NOEXCEPT;

/* ---- Reading ------------------------------------------------------------ */

/* Parses a NUL-terminated XML string with namespace processing: an element in
 * a namespace gets its local name in name and its URI in namespace_uri;
 * prefixed attribute names are stored as "URI*local". Each piece of character
 * data is trimmed of ASCII white space and the non-empty pieces are joined by
 * line feeds. Returns the root of a new tree that belongs to the caller, or
 * null when no element was read. A document expat rejects is not reported:
 * the tree built up to that point is returned. The string is not changed or
 * kept; null gives null. */
DENDREL_API DendrelNode *dendrel_parse_string(const char *xml)
    DENDREL_NOEXCEPT;

/* As dendrel_parse_string() without namespace processing: names are kept as
 * written and namespace declarations are ordinary attributes. */
DENDREL_API DendrelNode *dendrel_parse_string_no_ns(const char *xml)
    DENDREL_NOEXCEPT;

/* Reads a whole regular file and parses it as dendrel_parse_string() does.
 * A file that cannot be opened, examined or is not a regular file is logged
 * through g_log() at G_LOG_LEVEL_DEBUG and gives null. A null path gives
 * null. */
DENDREL_API DendrelNode *dendrel_load_file(const char *path) DENDREL_NOEXCEPT;

/* As dendrel_load_file(), parsing as dendrel_parse_string_no_ns() does. */
DENDREL_API DendrelNode *dendrel_load_file_no_ns(const char *path)
    DENDREL_NOEXCEPT;

/* ---- Writing ------------------------------------------------------------ */

/* Returns the node and its subtree as indented XML text (two spaces per level
 * of stored depth, every string escaped as markup), in a new string that the
 * caller releases with g_free(); null for a null node. The text of a top node
 * with children ends in one line feed. A node without a name is written with
 * an empty name. */
DENDREL_API char *dendrel_get_xml(DendrelNode *node) DENDREL_NOEXCEPT;

/* Writes the text dendrel_get_xml() gives for a top node into path, replacing
 * the file's content. A node with a parent, a null node or a null path does
 * nothing. A file that cannot be opened, written or closed is logged through
 * g_log() at G_LOG_LEVEL_WARNING. A FIFO that no process has open for
 * reading is never waited on: it is logged as a file that cannot be opened.
 */
DENDREL_API void dendrel_save_file(DendrelNode *node,
                                   const char *path) DENDREL_NOEXCEPT;

/* ---- Errors and full variants ------------------------------------------ */

/*
 * The functions of this section report what went wrong through a GError, in
 * the GLib way, where the functions above return null or do nothing. Each
 * takes a GError ** last: null is allowed and simply discards the report;
 * otherwise *error must be null on entry and is set exactly when the call
 * fails. The caller owns the GError and releases it with g_error_free().
 * These functions never log anything.
 */

/* The domain of the errors below; see DendrelError for the codes. */
#define DENDREL_ERROR (dendrel_error_quark())

/* Returns the GQuark of the DENDREL_ERROR domain. */
DENDREL_API GQuark dendrel_error_quark(void) DENDREL_NOEXCEPT;

/*
 * Codes in the DENDREL_ERROR domain. A rejected document's message is
 * "LINE:COLUMN: DESCRIPTION": where expat stopped, both 1-based, the column
 * counted in characters, and expat's own description, e.g. "3:7: mismatched
 * tag" (for a document that ends inside an element expat says "no element
 * found"; the code is then DENDREL_ERROR_MALFORMED). When a file was read,
 * its path and a colon come first ("doc.xml:3:7: mismatched tag").
 */
typedef enum {
  DENDREL_ERROR_MALFORMED = 1,        /* not well-formed, or breaks a
                                         namespace rule other than below */
  DENDREL_ERROR_UNBOUND_PREFIX = 2,   /* a prefix that no declaration binds,
                                         or a declaration unbinding one */
  DENDREL_ERROR_ENCODING = 3,         /* an encoding expat does not support,
                                         a declaration that contradicts the
                                         bytes, bytes that are no character of
                                         a UTF-8 or US-ASCII document, or
                                         input ending inside a character */
  DENDREL_ERROR_LIMIT = 4,            /* a parser limit: entity amplification
                                         or the parser running out of memory;
                                         also no memory for the UTF-8 text of
                                         a document that is converted */
  DENDREL_ERROR_NO_ELEMENT = 5,       /* the input holds no element at all */
  DENDREL_ERROR_INVALID_ARGUMENT = 6, /* a required argument is null or out
                                         of range */
  DENDREL_ERROR_NOT_TOP = 7,          /* a node to save has a parent */
  DENDREL_ERROR_FAILED = 8,           /* the parser failed for a reason of its
                                         own, not the document's */
  DENDREL_ERROR_UNWRITABLE = 9,       /* a tree that no XML text reads back
                                         as (see dendrel_write_string) */
  DENDREL_ERROR_PATH = 10             /* a malformed path expression; the
                                         message is "POSITION: description",
                                         the position 1-based, in characters
                                         ("7: expected ']'") */
} DendrelError;

/*
 * How dendrel_parse_data() and dendrel_load_file_full() read a document.
 *
 * Text models. By default each piece of character data that expat reports
 * is trimmed of ASCII white space on its own and the non-empty pieces of an
 * element are joined by line feeds, as dendrel_parse_string() does. expat
 * cuts its pieces at every line end, entity and character reference and
 * CDATA boundary, so "Nails &amp; screws" is stored as "Nails\n&\nscrews"
 * and a multi-line text loses its indentation. With DENDREL_PARSE_TEXT_RUNS
 * a piece is instead a whole run of character data between two tags
 * (references, CDATA sections, comments, processing instructions and line
 * ends do not cut it): each run is trimmed at its two ends and the non-empty
 * runs of an element are joined by line feeds, so that text is stored as
 * "Nails & screws" and a multi-line text keeps its inner line breaks and
 * indentation. In either model a text of a document that expat converts
 * itself (UTF-16, and ISO-8859-1 in the functions of the section "Reading")
 * is the same as in UTF-8: expat's conversion buffer cuts no piece.
 *
 * Encodings. These two functions read a document in any encoding that its
 * declaration or byte-order mark names and GLib's iconv converts (Shift_JIS,
 * EUC-JP, GB18030, Big5, windows-1250 to 1258, ISO-8859-2 to 16, KOI8-R,
 * UTF-32 ...), storing UTF-8; error positions stay in the document's own
 * lines and columns. An encoding iconv does not know, or bytes invalid in
 * the declared encoding, give DENDREL_ERROR_ENCODING with the position.
 * ISO-8859-1 is converted as well, so that it is read as XML defines it:
 * U+00AA, U+00B5 and U+00BA (ª µ º) are no name characters there either
 * (DENDREL_ERROR_MALFORMED). The functions of the section "Reading" keep
 * expat's own set and verdicts (UTF-8, UTF-16, ISO-8859-1, US-ASCII).
 *
 * What a tree keeps. Elements, their names, namespace URIs, attributes in
 * order and text (with DENDREL_PARSE_FAITHFUL, the whole document besides:
 * see "Faithful documents"). It drops comments, processing instructions, the DOCTYPE
 * and the XML declaration, CDATA boundaries, the position of text among
 * child elements (an element's text is all joined, wherever it stood, and
 * written before its children), and references to external entities, which
 * are never loaded.
 * dendrel_parse_data_counted() says what a document lost.
 *
 * Positions. With DENDREL_PARSE_POSITIONS each node records where its start
 * tag begins (dendrel_get_position()), at 8 bytes more per node record (16
 * in glibc's blocks) and a few percent more reading time; other trees pay
 * nothing for it. The flags combine with |.
 *
 * Threads. From an input of about 64 KiB up, every reading function (those
 * of the section "Reading", dendrel_parse_data(), dendrel_load_file_full()
 * and their _counted forms) runs expat in a second thread of its own while
 * the calling thread builds the tree; the result is the same in every byte
 * and field. The thread is created for the call, with every signal blocked
 * and the default stack size, and joined before the call returns, so no
 * thread outlives a call; if it cannot be created the call reads in one
 * thread. The tree's memory is allocated in the calling thread.
 * DENDREL_PARSE_ONE_THREAD keeps a call of the functions that take flags in
 * the calling thread.
 */
typedef enum {
  DENDREL_PARSE_DEFAULT = 0,        /* namespace mode, as dendrel_parse_string */
  DENDREL_PARSE_NO_NS = 1 << 0,     /* plain mode, as dendrel_parse_string_no_ns */
  DENDREL_PARSE_TEXT_RUNS = 1 << 1, /* text in whole runs (above) */
  DENDREL_PARSE_POSITIONS = 1 << 2, /* each node records where its start tag
                                       begins: see dendrel_get_position() */
  DENDREL_PARSE_ONE_THREAD = 1 << 3, /* never a second thread (above) */
  DENDREL_PARSE_FAITHFUL = 1 << 4    /* keep the document for writing it back
                                        as it was: see "Faithful documents" */
} DendrelParseFlags;

/*
 * Parses length bytes of data, or, when length is -1, the bytes up to the
 * first zero byte. With an explicit length every byte is parsed, zero bytes
 * included, so a UTF-16 document with a byte-order mark is read, and so is a
 * document of any size. flags chooses the mode (unknown bits are ignored).
 * On success returns the root of a new tree that belongs to the caller
 * (release it with dendrel_free_tree()), exactly the tree that the function
 * of that mode builds from the same text. When expat rejects the document,
 * or it holds no element, nothing built is kept: returns null and sets
 * error. data is only read and not kept. Null data with length 0 is an empty
 * document (DENDREL_ERROR_NO_ELEMENT); null data with any other length, or a
 * length below -1, is DENDREL_ERROR_INVALID_ARGUMENT.
 */
DENDREL_API DendrelNode *dendrel_parse_data(const char *data, gssize length,
                                            DendrelParseFlags flags,
                                            GError **error) DENDREL_NOEXCEPT;

/*
 * Reads the whole regular file at path, whatever its size, and parses it as
 * dendrel_parse_data() does with its explicit length. Returns the root of a
 * new tree that belongs to the caller, or null with error set. A file that
 * cannot be opened or read, or that is no regular file (a directory, FIFO,
 * device or socket: never waited on), gives an error in the G_FILE_ERROR
 * domain, with the code g_file_error_from_errno() gives (G_FILE_ERROR_ISDIR
 * for a directory, G_FILE_ERROR_INVAL for other kinds) and a message that
 * begins with the path. A rejected document gives the DENDREL_ERROR of
 * dendrel_parse_data(), its message prefixed with the path and a colon
 * ("doc.xml:3:7: mismatched tag"). A document in an encoding that is
 * converted is read into memory whole first: a file too large for the
 * memory to be had gives G_FILE_ERROR_NOMEM ("cannot read"), never an
 * abort. A null path is DENDREL_ERROR_INVALID_ARGUMENT. The descriptor is
 * opened close-on-exec and never outlives the call.
 */
DENDREL_API DendrelNode *dendrel_load_file_full(const char *path,
                                                DendrelParseFlags flags,
                                                GError **error)
    DENDREL_NOEXCEPT;

/*
 * Writes the bytes that dendrel_save_file() would write for the top node
 * into path, atomically: the text goes to a new temporary file beside the
 * target (path followed by a dot and six random characters), is flushed to
 * the disk and then renamed over path, so that path holds either its former
 * content or the whole new text, never a part. The directory must therefore
 * be writable. An existing file keeps its read, write and execute bits; a
 * new one gets 0666 less the umask, as fopen() would give it. An existing
 * file that the caller may not write (as access() with W_OK judges it) is
 * refused with G_FILE_ERROR_ACCES, as dendrel_save_file() refuses it, and
 * kept as it is. The new file belongs to the caller's user, and other hard
 * links to a former file keep the former content. A symbolic link at path is followed: the file that it
 * finally names is replaced and the link stays (a dangling link is an
 * error). The tree is only read.
 * Returns TRUE on success. On failure returns FALSE, sets error, removes the
 * temporary file and leaves path as it was: G_FILE_ERROR (code from errno,
 * G_FILE_ERROR_ISDIR or G_FILE_ERROR_INVAL when path names a directory or
 * another kind of file that is not regular) for the file system, with a
 * message that begins with the path; DENDREL_ERROR_INVALID_ARGUMENT for a
 * null node or path; DENDREL_ERROR_NOT_TOP for a node that has a parent.
 */
DENDREL_API gboolean dendrel_save_file_full(DendrelNode *node,
                                            const char *path,
                                            GError **error) DENDREL_NOEXCEPT;

/*
 * What a document held that its tree does not keep, as counted by the two
 * functions below. Documents that hold none of these cost nothing more to
 * read with counting than without.
 */
typedef struct {
  guint64 comments;                /* comments, the DTD's included */
  guint64 processing_instructions; /* processing instructions, the DTD's too */
  guint64 doctypes;                /* 1 for a document with a DOCTYPE */
  guint64 misplaced_text;          /* elements with text after a child
                                      element: the text is kept, joined to
                                      the element's other text, but not
                                      where it stood among the children */
  guint64 unexpanded_entities;     /* references to entities left out: an
                                      external entity (never loaded), or one
                                      that a DTD not read may declare */
} DendrelLosses;

/*
 * As dendrel_parse_data(), and also counts into *losses what the document
 * holds that the tree does not keep (the counts of a rejected document are
 * those up to where expat stopped). losses may be null: the call is then
 * dendrel_parse_data(). The tree is the one dendrel_parse_data() builds.
 */
DENDREL_API DendrelNode *dendrel_parse_data_counted(const char *data, gssize length,
                                                    DendrelParseFlags flags,
                                                    DendrelLosses *losses,
                                                    GError **error) DENDREL_NOEXCEPT;

/* As dendrel_load_file_full(), counting as dendrel_parse_data_counted(). */
DENDREL_API DendrelNode *dendrel_load_file_counted(const char *path, DendrelParseFlags flags,
                                                   DendrelLosses *losses,
                                                   GError **error) DENDREL_NOEXCEPT;

/* How far a whole read has come: done of total bytes of the document
 * parsed (done never past total), for a progress display. */
typedef void (*DendrelProgressFunc)(guint64 done, guint64 total, gpointer user_data);

/*
 * As dendrel_load_file_counted(), also calling progress(done, total,
 * user_data) in the calling thread as the parse goes: total is the file's
 * size, done the offset of a start tag just read (in the converted text
 * for an encoding that iconv converts, so only about the share read), at
 * every 4096 start tags, and once with done equal to total when the tree
 * is read. A document of few, long elements is reported seldom. The
 * tree, losses and errors are those of dendrel_load_file_counted(); a
 * null progress, or an empty file, makes the call that function.
 */
DENDREL_API DendrelNode *dendrel_load_file_progress(const char *path, DendrelParseFlags flags,
                                                    DendrelLosses *losses,
                                                    DendrelProgressFunc progress,
                                                    gpointer user_data,
                                                    GError **error) DENDREL_NOEXCEPT;

/* As dendrel_load_file_progress() for the bytes that
 * dendrel_parse_data_counted() takes, total being their count. */
DENDREL_API DendrelNode *dendrel_parse_data_progress(const char *data, gssize length,
                                                     DendrelParseFlags flags,
                                                     DendrelLosses *losses,
                                                     DendrelProgressFunc progress,
                                                     gpointer user_data,
                                                     GError **error) DENDREL_NOEXCEPT;

/* ---- Checked writing ---------------------------------------------------- */

/* How dendrel_write_string() and dendrel_write_file() lay the text out. */
typedef enum {
  DENDREL_WRITE_DEFAULT = 0,
  DENDREL_WRITE_DECLARATION = 1 << 0, /* begin with <?xml version="1.0"
                                         encoding="UTF-8"?> and a line feed */
  DENDREL_WRITE_SELF_CLOSE = 1 << 1,  /* an element without text and children
                                         as <name .../> */
  DENDREL_WRITE_COMPACT = 1 << 2,     /* no line feeds or indentation between
                                         tags; indent is ignored */
  DENDREL_WRITE_TEXT_RUNS = 1 << 3,   /* the text is for a reader of whole text
                                         runs (DENDREL_PARSE_TEXT_RUNS): & and <
                                         in text are always references, never
                                         a CDATA section */
  DENDREL_WRITE_FAITHFUL = 1 << 4     /* a tree read with DENDREL_PARSE_FAITHFUL
                                         is written as its source, only what
                                         changed anew: see "Faithful
                                         documents" */
} DendrelWriteFlags;

/*
 * Returns node and its subtree as XML text that is well-formed, also under
 * the namespace rules, and that the reader of the tree's mode and text model
 * reads back as the same tree, in a new string that the caller releases with
 * g_free(); its byte count goes to *length when length is not null. The tree
 * is only read. Any node may be written: it is written as a top, indented
 * relative to itself and declaring what it needs.
 *
 * Layout: that of dendrel_get_xml(), with indent spaces per level (0 to 16)
 * or, with indent -1, one tab per level, and the flags above. With
 * DENDREL_WRITE_DEFAULT and indent 2 the bytes are dendrel_get_xml()'s for
 * every tree read in plain mode, except where those would not read back as
 * the tree: a tab, line feed or carriage return in an attribute value is
 * written as a character reference; in text a line that holds & or < beside
 * other characters is written as a CDATA section, a line whose only
 * character is & or < as its reference, and all else as it is, since in the
 * default text model every reference cuts a piece of text of its own (a
 * carriage return among the blanks at the ends of a line is a reference,
 * trimmed with them by the next read). With DENDREL_WRITE_TEXT_RUNS, for a
 * tree that is to be read back with DENDREL_PARSE_TEXT_RUNS, references are
 * written instead ("Nails &amp; screws"; also for the > of "]]>" and for a
 * carriage return): that reader reads them back whole, the default model
 * would not.
 *
 * Namespaces: a tree read in namespace mode keeps the prefix declarations
 * of each element, and they are written on that element again (xmlns:p,
 * and a default declaration on an element written with a prefix); a part
 * of a tree written on its own declares on its top those of the elements
 * above it that it uses. An element in a namespace is written with the
 * prefix that its start tag had when the tree was read with
 * DENDREL_PARSE_FAITHFUL and that prefix is still bound to the element's
 * URI where it is written; otherwise without one when the default
 * namespace in scope is its URI, else with the innermost prefix that a
 * declaration in scope binds to it (of two on one element, the later one;
 * a prefix bound to another URI further in no longer counts). Where no
 * declaration of the tree binds it (nodes made by the caller) the element
 * gets a default declaration (xmlns="URI") where the URI differs from the
 * one in scope, and an element without one below such a declaration gets
 * xmlns="". An element in the XML namespace is written with the prefix
 * xml:. An attribute named "URI*local" is written with a prefix bound to
 * URI: xml: for the XML namespace, never declared; for others the
 * innermost one in scope, as for elements; for a URI that no declaration of
 * the tree binds, a generated one (ns1, ns2 ...) declared on the written
 * top; and for a URI that a declaration binds elsewhere but not where the
 * attribute stands (a node put in from elsewhere), a generated one
 * declared on its own element. Generated prefixes avoid every prefix that a
 * name, an xmlns:... attribute or a declaration of the subtree uses.
 * Attributes named xmlns or xmlns:... (as a plain-mode read stores them)
 * are written as they are, and so is a name with a prefix that no
 * declaration binds: a plain-mode tree of a document that was not
 * namespace-well-formed is written back as it was, and is not namespace-
 * well-formed either.
 *
 * A tree read with DENDREL_PARSE_FAITHFUL is written with what stands
 * between its elements in the source: comments and processing
 * instructions in their places, and, when the top is the document's root,
 * the DOCTYPE (internal subset and all) and the comments and processing
 * instructions before and after the root, each on a line of its own (the
 * XML declaration only with DENDREL_WRITE_DECLARATION: the text is UTF-8).
 * An element whose text and children are as they were read has its
 * character data written as the source has it, where it stood among the
 * children (<p>Hello <b>big</b> world</p>), references, CDATA sections and
 * white space included, so that both text models read it back as they read
 * the source; a leaf's content too. An element whose text changed, or
 * whose children read among its text were removed or reordered, has its
 * text written anew before its children, as for any tree, and so has one
 * with children from an entity's expansion, and, in a part written without
 * the DOCTYPE that declares its entities, every element of a document that
 * has one. White space is added only among the children of an element that
 * has no text: never inside an element with text among children (down to
 * its deepest descendants), nor where xml:space="preserve" holds (an
 * ancestor's, until an xml:space="default"). Nodes from elsewhere are
 * written as for any tree, after the text that follows the child before
 * them. Comments and processing instructions that the caller added
 * (dendrel_add_misc()) are written in their places, checked as the faithful
 * writer checks them; those removed are left out; an element one of whose
 * runs was set (dendrel_set_leading_text(), a child's dendrel_set_tail())
 * or lost an item has its text written anew before its children. Since the DOCTYPE goes with the root, an element that lacks an
 * attribute it gives a default, or a value of a type other than CDATA with
 * spaces that it would collapse, is DENDREL_ERROR_UNWRITABLE there.
 *
 * Checked: where no text would read back as the tree, nothing is returned
 * and error is set to DENDREL_ERROR_UNWRITABLE with a message that names the
 * node by its path from the written top, each step a name with its position
 * among the siblings of that name where there are several, or *[N] for an
 * element without a usable name: '/catalog/book[3]: attribute name "a b" is
 * not an XML name'. The cases: an element without a name or with an empty
 * one; a name that is no qualified name of the namespace rules (a colon
 * only between two NCNames, as in "p:x"; no colon at all in the local name
 * of an element with a namespace URI) or has the prefix xmlns; an
 * attribute name that is neither such a name nor URI*NCName; in a tree
 * read with DENDREL_PARSE_FAITHFUL in namespace mode, whose every prefix
 * was bound, a prefixed element name without a namespace URI or a prefixed
 * attribute name not of the form URI*NCName (other than xmlns:p); an empty
 * namespace URI or the one reserved for xmlns declarations; an attribute
 * xmlns:p with an empty value, xmlns:xml naming another namespace than its
 * own, xmlns:xmlns, and xmlns or xmlns:p naming the XML namespace or the
 * one reserved for declarations; a declaration of a prefix that is no
 * NCName, which expat takes from a DTD's default for xmlns:p; a name,
 * value, text or URI that is not
 * valid UTF-8 or holds a character that XML 1.0 excludes (U+0001, U+FFFE
 * ...); two attributes written with one name; a null child or attribute
 * record; an attribute xmlns whose value contradicts the element's
 * namespace or the xmlns="" the element needs; and, without
 * DENDREL_WRITE_TEXT_RUNS, a text that the default text model cannot read
 * back: a carriage return between two characters of a line (read as a line
 * end), "]]>" (its > would be a reference), or a line with & or < and a ']'
 * after its first character (expat starts a piece of a CDATA section at
 * every ']'). Text is written as it is otherwise: white space at the ends
 * of a line and empty lines in text set by hand are trimmed by the next
 * read.
 *
 * A null node, or indent outside -1 to 16, is DENDREL_ERROR_INVALID_ARGUMENT.
 * On failure returns null and sets *length to 0.
 */
DENDREL_API char *dendrel_write_string(const DendrelNode *node, DendrelWriteFlags flags,
                                       int indent, gsize *length,
                                       GError **error) DENDREL_NOEXCEPT;

/*
 * Writes the text dendrel_write_string() gives for node (any node, written
 * as a top) into path, replacing the file atomically exactly as
 * dendrel_save_file_full() does, with the same errors for the file system.
 * An unwritable tree fails before anything is written: path stays as it
 * was. Returns TRUE on success; FALSE with error set otherwise. A null node
 * or path is DENDREL_ERROR_INVALID_ARGUMENT.
 */
DENDREL_API gboolean dendrel_write_file(const DendrelNode *node, const char *path,
                                        DendrelWriteFlags flags, int indent,
                                        GError **error) DENDREL_NOEXCEPT;

/*
 * As dendrel_write_string(), with the namespace declarations of scope in
 * scope of node as if they stood on elements above its top, outside its
 * tree: scope is a NULL-terminated array of prefix, URI, prefix, URI ...,
 * outermost first, as dendrel_reader_get_scope() gives it (a default
 * declaration, prefix "", counts for nothing: the top declares its own
 * default namespace). Those it uses are declared on the written top as
 * the declarations of its ancestors are, so that an element taken from a
 * streamed document, or a filtered reader's top, is written with the bytes
 * dendrel_write_string() gives for it in the tree read whole. The array
 * is only read during the call; a null or empty scope makes the call
 * dendrel_write_string(). A declaration is judged where it is used, as
 * one on an ancestor is: a prefix that is no NCName or is xmlns, or one
 * bound to a namespace the rules refuse it (none, the one reserved for
 * declarations; xml to another than its own, another prefix to that), is
 * then DENDREL_ERROR_UNWRITABLE. A prefix without a URI (an odd count),
 * and a non-empty scope with DENDREL_WRITE_FAITHFUL, are
 * DENDREL_ERROR_INVALID_ARGUMENT; other errors are those of
 * dendrel_write_string(). On failure returns null and sets *length to 0.
 */
DENDREL_API char *dendrel_write_string_scoped(const DendrelNode *node, const char *const *scope,
                                              DendrelWriteFlags flags, int indent,
                                              gsize *length, GError **error) DENDREL_NOEXCEPT;

/* ---- Faithful documents ------------------------------------------------ */

/*
 * A tree read with DENDREL_PARSE_FAITHFUL (by dendrel_parse_data(),
 * dendrel_load_file_full() or their _counted forms, in either mode and text
 * model) is in every public field the tree that the same read without the
 * flag builds: walks, searches, paths and the other writers see no
 * difference. Besides, it keeps what writing the document back needs: the
 * document itself, once, in a store that its elements share, in each
 * element record where its tags stand in it, and in the store a
 * fingerprint of each element's fields as read. Everything the tree does not hold stays in the source
 * bytes: the XML declaration, the DOCTYPE with its internal subset,
 * comments and processing instructions (also before and after the root),
 * character data as written (white space, references, CDATA sections) and
 * where it stands among the children, each tag's own spelling (prefixes,
 * attribute order, quotes, white space, <x/> against <x></x>) and the
 * encoding.
 *
 * Without DENDREL_WRITE_FAITHFUL the checked writer keeps, of such a
 * tree, its comments, processing instructions, DOCTYPE and the places of
 * its text while it lays the document out anew: see dendrel_write_string().
 *
 * Cost: 24 bytes more per element (16 in its record, which glibc's blocks
 * grow by no more, and 8 in a table of the document's), plus the document
 * once; a document in an encoding other than UTF-8 and US-ASCII is kept
 * twice, as it came and converted to UTF-8 (a file of a mebibyte or more
 * that needs no conversion is kept in the buffer dendrel_load_file_full()
 * read it into, not copied). A faithful read uses a second thread as the
 * other reads do. A document of 2^34 bytes (16 GiB) or more, or of more
 * than 2^30 elements, is read as without the flag, and so is a document read
 * while 2^23 - 1 faithful documents are alive, and a UTF-16 or ISO-8859-1
 * document that holds one of the three name characters (U+00AA, U+00B5,
 * U+00BA) that expat takes in those encodings alone. Copies made by
 * dendrel_copy_tree() do not stand in
 * the document: a faithful write writes them as new nodes.
 *
 * With DENDREL_WRITE_FAITHFUL, dendrel_write_string() and
 * dendrel_write_file() write such a tree as its source: a tree that was not
 * changed comes back byte for byte, in its own encoding, and only what
 * changed is written anew, as the checked writer checks it:
 *  - a changed attribute value replaces that value's bytes alone (its quote
 *    kept); a new attribute goes after the last one, spaced as it is; a
 *    removed one takes the white space before it along;
 *  - a changed text replaces the element's character data: white space
 *    stays, the first run takes the new text (or the place right after the
 *    start tag does), the other non-blank runs go; it is written so that
 *    the tree's text model reads it back (references or CDATA as the
 *    checked writer chooses);
 *  - a renamed element changes its tag names alone, its prefix kept;
 *  - a removed element takes its line with it when it stood on a line of
 *    its own; text around it stays;
 *  - a new element (from dendrel_create_node(), a copy or another
 *    document) is written as the checked writer writes it, on a line of its
 *    own indented as its siblings are, or with no white space added where
 *    the element holds text or xml:space="preserve" holds; an element moved
 *    within the document keeps its own bytes inside (in namespace mode it
 *    is written anew, as a new one);
 *  - a character that the document's encoding cannot hold becomes a
 *    character reference in a value, and in text for a tree read with
 *    DENDREL_PARSE_TEXT_RUNS; in text of the default model a reference
 *    would cut the text, and in an element or attribute name no reference
 *    may stand, so there the write fails (DENDREL_ERROR_UNWRITABLE, naming
 *    the node and the character).
 * A change is seen whoever made it: each element's name, namespace URI,
 * attributes and text are compared with the fingerprint (40 bits of a 64-bit
 * hash) taken when they were read, so a caller may also write into a string
 * in place or replace it by hand; the element is then written anew where its
 * fields differ (two different contents that hash alike, at odds of about
 * 2^-40 for each element changed so, would not be seen). Children are
 * compared by their places in the source. Every element is compared at each
 * write, so a write costs a walk of the tree and a pass over its strings
 * whatever changed (from 32768 elements up, shared with two helper threads
 * that end before the write returns); a subtree found unchanged throughout
 * is then copied from the source in one piece, and an unchanged tree is the
 * document itself. A name that a renamed element, a
 * new element or a new attribute is given must be one the checked writer
 * takes, and no two attributes of an element may share a name; else the
 * write is DENDREL_ERROR_UNWRITABLE. Where the document's DTD gives an
 * attribute a default, removing it, or making an element lack one, is
 * DENDREL_ERROR_UNWRITABLE, since the DTD would give it back. A node
 * written as a top below the root is written from the source without the
 * prolog; in namespace mode one with no parent left is written as the
 * checked writer writes it. A tree read without the flag is written as by
 * the checked writer.
 */

/*
 * The character data of a tree read with DENDREL_PARSE_FAITHFUL where it
 * stands among the children, as the document means it: references
 * resolved (an entity's replacement text, an external entity as nothing),
 * CDATA sections' content, line ends as line feeds, nothing trimmed,
 * comments and processing instructions left out. Where `text` joins an
 * element's runs, trimmed, these give each run as it stood.
 *
 * dendrel_get_leading_text() gives the run after node's start tag, up to
 * its first child element or its end tag; dendrel_get_tail() the run after
 * node's end tag, up to its next sibling's start tag or its parent's end
 * tag. Both are those of the document as read, or what the two setters
 * below set: other edits of the tree do not change them. The tail of a
 * node no longer below the element it was read below, and the runs of an
 * element read inside an entity's expansion, are ""; a node that stands in
 * no source (read without the flag, made by the caller, copied), or null,
 * gives null. The string belongs to the document and lives as long as any
 * of its nodes; one set lives until that run is set again.
 */
DENDREL_API const char *dendrel_get_leading_text(const DendrelNode *node) DENDREL_NOEXCEPT;
DENDREL_API const char *dendrel_get_tail(const DendrelNode *node) DENDREL_NOEXCEPT;

/*
 * Set one run of character data of a tree read with DENDREL_PARSE_FAITHFUL
 * to a copy of text (null as ""): the run after node's start tag, or the
 * one after its end tag (its tail, in its parent's content). text is the
 * character data itself, not markup; it may be the string the getter
 * gave. A faithful write writes that run alone anew, so that the tree's
 * text model reads it back (references or CDATA as the checked writer
 * chooses), and keeps every other byte; the comments and processing
 * instructions that stood in the run stay, after the new text. The getter
 * then gives text. A tail is its parent's character data: when the node is
 * removed or moved afterwards, the run it set stays where the node stood.
 *
 * How they and text relate: text joins an element's runs as its text model
 * reads them. dendrel_set_text() replaces all of an element's character
 * data at once (the first run takes the new text, the others go); these
 * change one run, and make the element's text (the parent's, for a tail)
 * what a read of the written document gives, so that the tree and what it
 * writes agree. Where a set changes what the runs give, a text that the
 * caller set before on that element is replaced by what they give. Setting a run to what it holds does
 * nothing. Costs the element's own content (its runs and the number of its
 * children), not its descendants', since its text is found anew; a run of
 * white space set to white space (re-indenting) costs O(1), since neither
 * text model keeps it.
 *
 * Nothing is done for null, for a node that stands in no document (as for
 * the getters), for the tail of a node that no longer stands where it was
 * read (its tail is ""), and for the runs of an element some of whose
 * children came from an entity's expansion (the reference would go with
 * the run). A text that cannot be written (a character XML excludes, or
 * one that the default text model cannot read back, as the checked writer
 * judges it) is kept, and the faithful write fails with
 * DENDREL_ERROR_UNWRITABLE, naming the element.
 */
DENDREL_API void dendrel_set_leading_text(DendrelNode *node, const char *text) DENDREL_NOEXCEPT;
DENDREL_API void dendrel_set_tail(DendrelNode *node, const char *text) DENDREL_NOEXCEPT;

/*
 * Comments and processing instructions of a tree read with
 * DENDREL_PARSE_FAITHFUL, where they stand: those of an element's content
 * (dendrel_get_misc() and the functions beside it), and those of the
 * document around its root (the _document_ forms, given the root). A
 * faithful write keeps those that were read as their source bytes, leaves
 * out those removed, taking the line they stood on with them, and writes
 * those added anew, checked (DENDREL_ERROR_UNWRITABLE with the element's
 * path): a comment that holds "--" or ends in "-", a target that is no XML
 * name (no name with a colon in namespace mode) or is "xml" in any case,
 * data that holds "?>" or begins with white space, a carriage return
 * (read back as a line feed), a character XML excludes or the document's
 * encoding cannot hold (no reference can stand there), or invalid UTF-8.
 * What the other writers make of them, their sections say.
 *
 * A place is an index among the element's children: 0 before the first,
 * the number of children after the last (at the top, 0 before the root and
 * 1 after it). It is a number, not a link: a child added or removed later
 * moves the items after it along. An added item goes at the end of the
 * character data before the child of its index, after the items already
 * there; among indented children it takes a line of its own, indented as
 * they are. The default text model cuts text at every comment and
 * instruction, so removing one from the middle of an element's text joins
 * the two pieces around it: the element's text becomes what a read of the
 * written document gives. Costs: listing, adding and removing cost time in
 * proportion to the element's own content (its character data, items and
 * number of children, not its descendants' content).
 */
typedef enum {
  DENDREL_MISC_COMMENT = 1, /* <!--text--> */
  DENDREL_MISC_PI = 2       /* <?target text?> */
} DendrelMiscKind;

/* A comment or processing instruction as listed; the strings belong to the
 * record. */
typedef struct {
  DendrelMiscKind kind;
  guint index;  /* its place (above) */
  char *target; /* an instruction's target; null for a comment */
  char *text;   /* a comment's text or an instruction's data, as a parser
                   reports it: line ends as line feeds */
} DendrelMisc;

/* Returns a new list of new DendrelMisc records, one for each comment and
 * processing instruction of node's content in document order; the caller
 * releases it with dendrel_free_misc_list(). Null for none, for a node that
 * stands in no document (read without the flag, made by the caller,
 * copied, or read inside an entity's expansion) and for null. */
DENDREL_API GList *dendrel_get_misc(const DendrelNode *node) DENDREL_NOEXCEPT;

/* As dendrel_get_misc() for the items before and after the root (DOCTYPE
 * and XML declaration aside), given the root of a faithful document as
 * read (its top, read at depth 0): any other node gives null. */
DENDREL_API GList *dendrel_get_document_misc(const DendrelNode *root) DENDREL_NOEXCEPT;

/* Releases a list from dendrel_get_misc() or dendrel_get_document_misc()
 * with its records; null does nothing. */
DENDREL_API void dendrel_free_misc_list(GList *list) DENDREL_NOEXCEPT;

/* Adds a comment (target null) or processing instruction (target given)
 * at index, which is at most the number of node's children, with a copy of
 * text (null as ""). Returns FALSE and does nothing for a node that stands
 * in no document, an index out of range, a kind that does not match target,
 * or a null node, and for an element some of whose children came from an
 * entity's expansion (its items are listed as if those children came after
 * them all). What the text holds is checked when it is written. */
DENDREL_API gboolean dendrel_add_misc(DendrelNode *node, guint index, DendrelMiscKind kind,
                                      const char *target, const char *text) DENDREL_NOEXCEPT;

/* As dendrel_add_misc() around the root: index 0 before it (after the
 * DOCTYPE and the items there), 1 after it. */
DENDREL_API gboolean dendrel_add_document_misc(DendrelNode *root, guint index,
                                               DendrelMiscKind kind, const char *target,
                                               const char *text) DENDREL_NOEXCEPT;

/* Removes the item that dendrel_get_misc() lists as number n (0-based);
 * FALSE when there is none such, for a node that stands in no document and
 * for null. */
DENDREL_API gboolean dendrel_remove_misc(DendrelNode *node, guint n) DENDREL_NOEXCEPT;

/* As dendrel_remove_misc() for the items around the root. */
DENDREL_API gboolean dendrel_remove_document_misc(DendrelNode *root, guint n) DENDREL_NOEXCEPT;

/* The document's DOCTYPE declaration as written, from "<!DOCTYPE" to its
 * closing ">" with any internal subset, and its XML declaration ("<?xml
 * version=...?>", its encoding named as written), in UTF-8, in new strings
 * that the caller releases with g_free(); null when the document has none,
 * for a node other than a faithful document's root (as for
 * dendrel_get_document_misc()) and for null. A faithful write keeps both. */
DENDREL_API char *dendrel_get_doctype(const DendrelNode *root) DENDREL_NOEXCEPT;
DENDREL_API char *dendrel_get_declaration(const DendrelNode *root) DENDREL_NOEXCEPT;

/* ---- Positions ---------------------------------------------------------- */

/*
 * Where node's start tag begins in the document it was read from: TRUE with
 * *line and *column set, both 1-based, for a node read with
 * DENDREL_PARSE_POSITIONS (and for its copies made by dendrel_copy_tree());
 * FALSE with both set to 0 for any other node and for null. The line is
 * expat's line number and the column expat's column number plus one, both
 * taken as expat reports the start tag: the column counts characters, not
 * bytes, whatever the document's encoding, and "\r\n" ends one line.
 * Lines and columns past 2^32 - 1 are recorded as 2^32 - 1. Either pointer
 * may be null. Nodes created or edited by the caller keep the position they
 * were read with, or have none.
 */
DENDREL_API gboolean dendrel_get_position(const DendrelNode *node, gsize *line,
                                          gsize *column) DENDREL_NOEXCEPT;

/* ---- Paths -------------------------------------------------------------- */

/*
 * Path expressions are XPath 1.0 (the W3C Recommendation) over the element
 * tree, from a context node: location paths with the axes child,
 * descendant, descendant-or-self, parent, ancestor, ancestor-or-self,
 * following-sibling, preceding-sibling, following, preceding, self and
 * attribute, the abbreviations (//, ., .., @), predicates with any
 * expression, unions (|), filter expressions ((//x)[1]), the operators
 * (or, and, =, !=, <, <=, >, >=, +, -, *, div, mod, unary -) with XPath's
 * rules for node-sets, numbers, strings and booleans, and the core
 * function library: last, position, count, local-name, namespace-uri, name,
 * string, concat, starts-with, contains, substring-before, substring-after,
 * substring, string-length, normalize-space, translate, boolean, not, true,
 * false, lang, number, sum, floor, ceiling, round. Examples:
 *
 *   /catalog/book[2]/title        //book[@lang='fr'][position() <= 10]
 *   //layout[configItem/name='fr'] //author[contains(., 'Lind')]
 *   (//item)[last()]/@id           count(//item)     sum(//price)
 *   //record[count(parts/record) > 2]/@id   book/following-sibling::*[1]
 *
 * The tree as XPath sees it: the document node above the top element (/),
 * elements, their attributes and one text node per element that has text,
 * its text, standing before the element's children. Comments and processing
 * instructions are no nodes (comment() matches nothing), and node() means
 * an element, or whatever node the self, parent and ancestor axes reach.
 * The string value of an element is its text followed by its descendants',
 * in document order, as the tree holds them. There is no namespace axis,
 * no id() and no variables.
 *
 * Names, and the library's two extensions to XPath:
 *  - An unprefixed element name matches in any namespace or none (XPath:
 *    none), so that //p finds the paragraphs of an XHTML document. An
 *    unprefixed attribute name matches the attribute stored under it.
 *  - {uri}name, {uri}* and {}name test a namespace URI directly, for
 *    elements and attributes alike ({}: no namespace).
 *  - prefix:name and prefix:* resolve the prefix from the declarations in
 *    scope at the context node when the tree was read with namespace
 *    processing; in a tree read without it, a prefix that an xmlns:prefix
 *    attribute at or above the context declares matches names as stored
 *    ("m:note"). xml is always bound; xmlns:name matches a plain-mode
 *    tree's declaration attributes. With dendrel_path_new_with_namespaces()
 *    only the given prefixes and xml bind. A prefix that nothing binds is
 *    DENDREL_ERROR_PATH, "3: unbound prefix 'svg'".
 *  - Names are compared byte for byte; a name of several colons (a:b:c, as
 *    a plain-mode tree may hold) is matched as written.
 *  - name() of an element or attribute in a namespace gives the prefix it
 *    has in its start tag in a tree read with DENDREL_PARSE_FAITHFUL, while
 *    that prefix is still bound to its URI where it stands; otherwise the
 *    one the writers write it with: for an element none when the default
 *    namespace in scope is its URI, else the innermost prefix that a
 *    declaration in scope binds to the URI (a prefix that a declaration
 *    further in binds to another URI no longer counts). Only where a
 *    document bound two prefixes, or a prefix and the default namespace,
 *    to one URI can a tree read without DENDREL_PARSE_FAITHFUL give
 *    another prefix than the source had.
 *
 * Numbers print as XPath says: as many digits as the number needs, without
 * an exponent (0.30000000000000004, 100000000000000000000), NaN, Infinity.
 *
 * Results hold each node once, in document order. A null child or
 * attribute record that a caller put into a list through the public fields
 * is no node: every axis and function passes it over. Costs: nothing recurses
 * over the tree, and an expression nests at most 500 deep, or it is
 * refused when compiled. A child or descendant step costs time in
 * proportion to the nodes it visits, whatever the nesting of the context
 * nodes (//a//a//a on a chain of a million is linear); where the steps of
 * several context nodes interleave (parent and ancestor steps of nested
 * nodes, the sibling, following and preceding axes of several nodes,
 * positional predicates on descendants, unions) the results are sorted by
 * document order, numbering the tree once per evaluation. A predicate that
 * tests only whether a path selects anything stops at the first node, and
 * one of a single following:: step keeps each answer for the nodes its
 * climb passed, so //x[following::*] is linear whatever the shape (a chain
 * of a million included); one that needs every node of a large axis
 * for every context node ((following::*)[last()]) costs what XPath's
 * meaning asks: the product of the two.
 */

/* A compiled path expression. It is only read once made, so one path may be
 * used by several threads at once, on separate trees or on one tree that no
 * thread changes. */
typedef struct DendrelPath DendrelPath;

/* Compiles expression (NUL-terminated UTF-8) for dendrel_path_select() and
 * the other functions below; prefixes are resolved where it is used.
 * Returns a new path that the caller releases with dendrel_path_free(); the
 * expression is not kept. A malformed expression gives null and sets error
 * to DENDREL_ERROR_PATH, "POSITION: description" with the 1-based position
 * of the character in question (one past the last at the end). A null
 * expression is DENDREL_ERROR_INVALID_ARGUMENT. error may be null. */
DENDREL_API DendrelPath *dendrel_path_new(const char *expression,
                                          GError **error) DENDREL_NOEXCEPT;

/* Releases a compiled path; null does nothing. */
DENDREL_API void dendrel_path_free(DendrelPath *path) DENDREL_NOEXCEPT;

/* Returns a new list of the elements that path selects from node, each once,
 * in document order (attributes and texts in the result are left out); null
 * when none is selected, the expression gives no node-set, a prefix is
 * unbound at node, or either argument is null.
 * The caller frees the list with g_list_free(), never the nodes. The tree is
 * only read. */
DENDREL_API GList *dendrel_path_select(const DendrelPath *path,
                                       DendrelNode *node) DENDREL_NOEXCEPT;

/* Returns the first element, in document order, that dendrel_path_select()
 * would list, or null; the last step stops at the first node it keeps. */
DENDREL_API DendrelNode *dendrel_path_select_first(const DendrelPath *path,
                                                   DendrelNode *node)
    DENDREL_NOEXCEPT;

/* As dendrel_path_new(), with the prefixes bound by namespaces, a
 * NULL-terminated array of prefix, URI, prefix, URI ... (the array and its
 * strings are only read during the call): then only those prefixes, and
 * xml, are bound, wherever the path is used, and any other one is
 * DENDREL_ERROR_PATH here ("3: unbound prefix 'svg'"). A null namespaces
 * binds xml alone. */
DENDREL_API DendrelPath *dendrel_path_new_with_namespaces(const char *expression,
                                                          const char *const *namespaces,
                                                          GError **error) DENDREL_NOEXCEPT;

/* What an expression gives, known when it is compiled. */
typedef enum {
  DENDREL_PATH_ELEMENTS = 0, /* a node-set of elements: dendrel_path_select() */
  DENDREL_PATH_VALUES = 1,   /* attributes or texts: dendrel_path_select_values() */
  DENDREL_PATH_NODES = 2,    /* a union of both kinds */
  DENDREL_PATH_STRING = 3,   /* a string: dendrel_path_string() */
  DENDREL_PATH_NUMBER = 4,   /* a number: dendrel_path_number() */
  DENDREL_PATH_BOOLEAN = 5   /* true or false: dendrel_path_string() */
} DendrelPathResult;

/* Returns what path gives (DENDREL_PATH_ELEMENTS for a null path). */
DENDREL_API DendrelPathResult dendrel_path_result(const DendrelPath *path) DENDREL_NOEXCEPT;

/* Returns TRUE when every prefix of path is bound at node (always, for a
 * path compiled with explicit namespaces); otherwise FALSE with error set
 * to DENDREL_ERROR_PATH naming the first unbound one, "3: unbound prefix
 * 'svg'". A null path or node is DENDREL_ERROR_INVALID_ARGUMENT. */
DENDREL_API gboolean dendrel_path_check(const DendrelPath *path, DendrelNode *node,
                                        GError **error) DENDREL_NOEXCEPT;

/* Returns a new list of the values of the attributes and texts that path
 * selects from node, in document order (an attribute's value, an element's
 * text for text()); elements in the result are left out. The strings belong
 * to the tree and stay valid until it changes; the caller frees the list
 * alone with g_list_free(). Null when there are none, when a prefix is
 * unbound, or for a null argument. */
DENDREL_API GList *dendrel_path_select_values(const DendrelPath *path,
                                              DendrelNode *node) DENDREL_NOEXCEPT;

/* Returns a new list of the element that holds each value that
 * dendrel_path_select_values() lists, in the same order (an element once
 * for each of its values): where each value stands. The caller frees the
 * list with g_list_free(); null as for dendrel_path_select_values(). */
DENDREL_API GList *dendrel_path_select_value_elements(const DendrelPath *path,
                                                      DendrelNode *node) DENDREL_NOEXCEPT;

/* Returns the XPath string value of path evaluated from node, as string()
 * gives it: a node-set's first node's string value ("" for none), a
 * number's decimal form ("3", "0.5", "NaN", "Infinity"), "true" or "false".
 * A new string that the caller releases with g_free(); null for a null
 * argument or an unbound prefix. */
DENDREL_API char *dendrel_path_string(const DendrelPath *path,
                                      DendrelNode *node) DENDREL_NOEXCEPT;

/* Returns the number that path gives from node, as number() converts it
 * (count(//item), sum(//price)); NaN for a null argument, an unbound prefix
 * or a value that is no number. */
DENDREL_API double dendrel_path_number(const DendrelPath *path,
                                       DendrelNode *node) DENDREL_NOEXCEPT;

/* Compiles expression, selects with it from node as dendrel_path_select()
 * does and releases it. Null with error set for a malformed expression or
 * a prefix unbound at node (DENDREL_ERROR_PATH) or a null node or expression
 * (DENDREL_ERROR_INVALID_ARGUMENT); null with error untouched when nothing
 * is selected. */
DENDREL_API GList *dendrel_select(DendrelNode *node, const char *expression,
                                  GError **error) DENDREL_NOEXCEPT;

/* ---- Streaming ---------------------------------------------------------- */

/*
 * A pull reader builds the tree of a document of any size an element at a
 * time, reporting each element twice: at its start tag and at its end tag.
 * What a reader holds is the path of open elements from the root, with
 * what the caller left in it: an element taken at its END belongs to the
 * caller, one not taken stays in its parent, so a caller who takes nothing
 * ends with the whole tree (taken at the root's END).
 *
 * At START the node carries its name, namespace URI, attributes, depth,
 * parent chain and, with DENDREL_PARSE_POSITIONS, its position; its text
 * and children are still to come. At END it carries everything, exactly as
 * the tree that dendrel_load_file_full() reads with the same flags has it
 * (same text model, same namespace mode). Encodings are those of
 * dendrel_parse_data(), iconv's converted as the input comes.
 *
 * Threads. Without a filter, on input of about 64 KiB or more (a file's or
 * a buffer's size; a pipe or socket always), the first
 * dendrel_reader_next() starts a thread of the reader's own that reads the
 * input and runs expat, a few hundred kilobytes of reports ahead, while
 * the calling thread builds the elements; the events, nodes and errors are
 * those of one thread in every byte and field, and the tree's memory is
 * allocated in the calling thread. The thread starts with every signal
 * blocked and is ended and joined by dendrel_reader_free() wherever it is
 * (a read of a pipe that waits is cut short); if it cannot be created the
 * reader reads in one thread. DENDREL_PARSE_ONE_THREAD keeps the reader in
 * the calling thread: the better choice for a caller who skips most of
 * the document, which the helper would still parse and pass on whole. A
 * reader with a filter always reads in one thread.
 *
 * A document that the full readers refuse ends in DENDREL_READER_ERROR,
 * after every event of what came before, with the error that
 * dendrel_load_file_full() (for a file) or dendrel_parse_data() gives for
 * the same bytes (for junk after the top element expat's verdict can
 * depend on where the input was cut: its message and place may then differ,
 * the refusal never). Input goes to expat in pieces of 256 KiB as it is read,
 * so memory does not grow with the document. A reader is used by one
 * thread at a time.
 *
 * In one thread, events come as expat reports the tags, expat being
 * suspended at each start tag (the END events up to the next one wait,
 * built); inside the replacement text of an internal entity it is not
 * suspended (expat loses track of the entity's elements there), so the
 * events of an entity's elements come once the entity is read, each
 * element built as far as the entity went. Taking and skipping work on
 * them as on others.
 */
typedef struct DendrelReader DendrelReader;

typedef enum {
  DENDREL_READER_ERROR = -1, /* the document was refused, or reading failed */
  DENDREL_READER_DONE = 0,   /* the input ended after the whole document */
  DENDREL_READER_START = 1,  /* an element's start tag */
  DENDREL_READER_END = 2     /* an element's end tag */
} DendrelReaderEvent;

/* A reader of the regular file at path, opened close-on-exec and closed by
 * dendrel_reader_free(). A path that cannot be opened or names no regular
 * file (a FIFO or device is never waited on) gives null with the
 * G_FILE_ERROR of dendrel_load_file_full(); a null path is
 * DENDREL_ERROR_INVALID_ARGUMENT. Unknown flag bits are ignored. */
DENDREL_API DendrelReader *dendrel_reader_new_file(const char *path, DendrelParseFlags flags,
                                                   GError **error) DENDREL_NOEXCEPT;

/* A reader of whatever fd yields from its current offset to its end: a
 * pipe, a socket, standard input or a file. fd stays the caller's and is
 * never closed; a pipe whose writer closes early ends in an error, never a
 * wait. A negative fd is DENDREL_ERROR_INVALID_ARGUMENT. */
DENDREL_API DendrelReader *dendrel_reader_new_fd(int fd, DendrelParseFlags flags,
                                                 GError **error) DENDREL_NOEXCEPT;

/* A reader of length bytes at data, or of the bytes up to the first zero
 * byte when length is -1, as dendrel_parse_data() takes them. data is not
 * copied: it must stay unchanged until the reader is freed. The argument
 * errors are those of dendrel_parse_data(). */
DENDREL_API DendrelReader *dendrel_reader_new_data(const char *data, gssize length,
                                                   DendrelParseFlags flags,
                                                   GError **error) DENDREL_NOEXCEPT;

/* Reads on to the next event and returns it. DENDREL_READER_DONE and
 * DENDREL_READER_ERROR are final: further calls return them again, and
 * error is set only by the call that first returns DENDREL_READER_ERROR.
 * A null reader returns DENDREL_READER_ERROR with
 * DENDREL_ERROR_INVALID_ARGUMENT. */
DENDREL_API DendrelReaderEvent dendrel_reader_next(DendrelReader *reader,
                                                   GError **error) DENDREL_NOEXCEPT;

/* The element of the current START or END event, owned by the reader (or
 * by the caller once taken), valid until the next call on the reader; null
 * before the first event, after DONE or ERROR, after a take or a skip, and
 * for a null reader. */
DENDREL_API DendrelNode *dendrel_reader_node(DendrelReader *reader) DENDREL_NOEXCEPT;

/* At END: detaches the element, with its subtree, from its parent and
 * hands it over as the top of a tree of its own (depth 0), which the caller
 * releases with dendrel_free_tree(). At DONE: hands over the root, if the
 * caller has not taken it. Null at any other time and for a null reader. */
DENDREL_API DendrelNode *dendrel_reader_take(DendrelReader *reader) DENDREL_NOEXCEPT;

/* At START: releases the element and reads past its content without
 * building any of it; the next event is the one after its end tag. Does
 * nothing at any other time and for a null reader. */
DENDREL_API void dendrel_reader_skip(DendrelReader *reader) DENDREL_NOEXCEPT;

/* Makes the reader report only the elements that path selects from the
 * document, exactly those that dendrel_select() finds on the tree read
 * whole, in document order, and build nothing else: a selected element is
 * built with its subtree as the top of a tree of its own (no parent, depth
 * 0); one selected inside another is reported too, in its place in the
 * other's subtree. A top not taken at its END is released at the next call
 * of dendrel_reader_next(), so memory holds one selected subtree at a time;
 * dendrel_reader_take() at DONE gives null. Only paths that a start tag
 * decides are taken: absolute steps ("/" or "//") of name tests, with
 * predicates on attributes ([@a], [@a='v'], [@a!='v']) and positions among
 * the step's siblings ([n]). Others give FALSE with DENDREL_ERROR_PATH
 * saying why ("1: last() needs the siblings that follow ..."), as does a
 * malformed path (as dendrel_path_new() reports it). Must be called before
 * the first dendrel_reader_next(), else DENDREL_ERROR_INVALID_ARGUMENT; a
 * null reader or path is DENDREL_ERROR_INVALID_ARGUMENT. A second call
 * replaces the filter. */
DENDREL_API gboolean dendrel_reader_set_filter(DendrelReader *reader, const char *path,
                                               GError **error) DENDREL_NOEXCEPT;

/* The namespace declarations in scope of the current element that stand
 * on the elements around it (its ancestors in the document, whether built
 * or, outside a filter's selected elements, not), as a new
 * NULL-terminated array of prefix, URI, prefix, URI ... in the order the
 * start tags made them, outermost first, a default declaration with the
 * prefix "": what dendrel_write_string_scoped() takes to write the
 * element, once taken, or a filtered reader's top, as dendrel_write_string()
 * writes it in the tree read whole. The caller releases it with
 * g_strfreev(). Null when there are none (always in plain mode), when
 * dendrel_reader_node() gives null, and for a null reader. Costs time in
 * proportion to the element's depth and the declarations. */
DENDREL_API char **dendrel_reader_get_scope(DendrelReader *reader) DENDREL_NOEXCEPT;

/* How many bytes the reader has read from its input so far, as the input
 * holds them (before any conversion of the encoding): for a progress
 * display. 0 for a null reader. */
DENDREL_API guint64 dendrel_reader_get_bytes_read(const DendrelReader *reader) DENDREL_NOEXCEPT;

/* Releases the reader and everything it still holds (the open elements and
 * what was not taken), closing a file it opened; elements taken stay the
 * caller's. Null does nothing. */
DENDREL_API void dendrel_reader_free(DendrelReader *reader) DENDREL_NOEXCEPT;

#ifdef __cplusplus
}

/* In C++ the flags combine as in C: DENDREL_WRITE_SELF_CLOSE |
 * DENDREL_WRITE_COMPACT is a DendrelWriteFlags. ~ keeps to the defined
 * bits, so that its result is a value of the enumeration. */
#define DENDREL_FLAG_OPERATORS(Flags, all)                                            \
  inline constexpr Flags operator|(Flags a, Flags b) noexcept {                       \
    return static_cast<Flags>(static_cast<unsigned>(a) | static_cast<unsigned>(b));   \
  }                                                                                   \
  inline constexpr Flags operator&(Flags a, Flags b) noexcept {                       \
    return static_cast<Flags>(static_cast<unsigned>(a) & static_cast<unsigned>(b));   \
  }                                                                                   \
  inline constexpr Flags operator^(Flags a, Flags b) noexcept {                       \
    return static_cast<Flags>(static_cast<unsigned>(a) ^ static_cast<unsigned>(b));   \
  }                                                                                   \
  inline constexpr Flags operator~(Flags a) noexcept {                                \
    return static_cast<Flags>(~static_cast<unsigned>(a) & static_cast<unsigned>(all)); \
  }                                                                                   \
  inline Flags &operator|=(Flags &a, Flags b) noexcept { return a = a | b; }          \
  inline Flags &operator&=(Flags &a, Flags b) noexcept { return a = a & b; }          \
  inline Flags &operator^=(Flags &a, Flags b) noexcept { return a = a ^ b; }
DENDREL_FLAG_OPERATORS(DendrelParseFlags, (DENDREL_PARSE_FAITHFUL << 1) - 1)
DENDREL_FLAG_OPERATORS(DendrelWriteFlags, (DENDREL_WRITE_FAITHFUL << 1) - 1)
#undef DENDREL_FLAG_OPERATORS
#endif

#endif /* DENDREL_H */
