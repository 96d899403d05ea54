// Tables of path cases, for the step and the expression suites alike: what
// an expression gives from a node written as one string, and the check of
// a table of them.
#ifndef DENDREL_TESTS_SUPPORT_PATH_CASES_H
#define DENDREL_TESTS_SUPPORT_PATH_CASES_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dendrel.h"
#include "support/owners.h"
#include "support/path_results.h"

// The element of top's tree whose id attribute is id, or null.
inline DendrelNode *by_id(DendrelNode *top, const std::string &id) {
  DendrelNode *found = nullptr;
  GList *all = dendrel_get_all_tags(top);
  for (GList *link = all; link && !found; link = link->next) {
    const char *value = dendrel_get_attribute_value(static_cast<DendrelNode *>(link->data), "id");
    if (value && id == value) found = static_cast<DendrelNode *>(link->data);
  }
  g_list_free(all);
  return found;
}

// What expression gives from node, written as one string: the elements'
// ids, the values joined by '|', or the string value; "error MESSAGE" when
// it is refused. Elements are also checked against dendrel_path_select_first
// and, without explicit namespaces, against dendrel_select.
inline std::string path_result(DendrelNode *node, const char *expression,
                               const char *const *namespaces = nullptr) {
  GError *error = nullptr;
  Path path(namespaces ? dendrel_path_new_with_namespaces(expression, namespaces, &error)
                       : dendrel_path_new(expression, &error));
  if (!path || !dendrel_path_check(path.get(), node, &error)) {
    std::string message = std::string("error ") + error->message;
    g_error_free(error);
    return message;
  }
  std::string out;
  switch (dendrel_path_result(path.get())) {
    case DENDREL_PATH_ELEMENTS: {
      GList *selected = dendrel_path_select(path.get(), node);
      out = ids(selected);
      EXPECT_EQ(dendrel_path_select_first(path.get(), node), selected ? selected->data : nullptr)
          << expression;
      g_list_free(selected);
      if (!namespaces) {
        GList *again = dendrel_select(node, expression, &error);
        EXPECT_EQ(error, nullptr) << expression;
        g_clear_error(&error);
        EXPECT_EQ(ids(again), out) << expression << " through dendrel_select";
        g_list_free(again);
      }
      return out;
    }
    case DENDREL_PATH_VALUES:
    case DENDREL_PATH_NODES: {
      GList *selected = dendrel_path_select_values(path.get(), node);
      for (GList *link = selected; link; link = link->next)
        out += (out.empty() ? "" : "|") + std::string(static_cast<const char *>(link->data));
      g_list_free(selected);
      return out;
    }
    default: {
      char *text = dendrel_path_string(path.get(), node);
      out = text;
      g_free(text);
      return out;
    }
  }
}

struct PathCase {
  const char *expression;
  const char *expected;           // as path_result() writes it
  const char *context = nullptr;  // id of the context node; node itself when null
};

inline void expect_cases(DendrelNode *node, const std::vector<PathCase> &cases,
                         const char *const *namespaces = nullptr) {
  for (const PathCase &c : cases) {
    SCOPED_TRACE(std::string(c.expression) + " from " + (c.context ? c.context : "the top"));
    DendrelNode *context = c.context ? by_id(node, c.context) : node;
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(path_result(context, c.expression, namespaces), c.expected);
  }
}

#endif
