// The readable text of an HTML body, for messages that carry no plain-text
// part: what the person would read, so that word searches over the body
// find it.
#pragma once

#include <string>
#include <string_view>

namespace tollgate::platform::store_common {

// Drops tags, comments, and the content of <head>, <script> and <style>;
// decodes character references; collapses white space as a browser does;
// puts block elements (<div>, <li>, <tr>, ...) on lines of their own and an
// empty line between paragraphs and headings; <br> breaks the line; each
// line inside n <blockquote> elements starts with n ">" and a space, as a
// plain-text quote does. Lines end in LF. Invalid UTF-8 is not repaired
// here.
std::string htmlToText(std::string_view html);

}  // namespace tollgate::platform::store_common
