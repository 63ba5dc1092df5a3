// The extended attributes of files on POSIX systems (Linux: flistxattr,
// fgetxattr, fsetxattr), by which a replacement keeps what the old file
// carried beside its data: the user's own notes (user.*), labels of security
// modules (security.*) and, under system.posix_acl_access, its access
// control list (ACL). Copying that attribute copies the ACL with no
// library of its own; the kernel then makes the permission bits of the
// group the ACL's mask, as it keeps them.
//
// Only for the POSIX half of the io layer (atomic_file_posix.cpp): the
// files are open descriptors.
#pragma once

#include <string>
#include <vector>

namespace ziplib {

struct ExtendedAttribute {
  std::string name;  // with its namespace: "user.note", "system.posix_acl_access"
  std::string value;
};

// Where Linux keeps a file's access ACL.
inline constexpr char kAccessAclAttribute[] = "system.posix_acl_access";

// The attributes of the open file `fd` that this process may see (the
// trusted.* namespace is listed to privileged processes only), in the
// order the system lists them. A file system that has no extended
// attributes lists none: true, and *out empty. False with *error ("cannot
// read its extended attributes: ...") when they cannot be read.
bool read_extended_attributes(int fd, std::vector<ExtendedAttribute>* out, std::string* error);

// Gives `fd` the attribute, replacing a value it has; "" or the system's
// reason ("Operation not permitted").
std::string set_extended_attribute(int fd, const ExtendedAttribute& attribute);

// Removes the attribute `name` from `fd`; "" (also when it was not there)
// or the system's reason.
std::string remove_extended_attribute(int fd, const std::string& name);

// The permissions (read 4, write 2, execute 1) that an access ACL, as the
// system.posix_acl_access attribute holds it, gives the file's owning
// group by its own entry (group::), before its mask. 0 when the value is
// no ACL the kernel would have written: the narrowest answer.
unsigned acl_owning_group_permissions(const std::string& value);

// For tests: from now on set_extended_attribute() fails with the system
// error `error_number` for every name that begins with `prefix`, as on a
// file system that takes no such attribute; an empty prefix ends it.
void fail_extended_attributes_for_tests(const std::string& prefix, int error_number);

}  // namespace ziplib
