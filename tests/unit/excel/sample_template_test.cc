#include <gtest/gtest.h>

#include "bulk/excel/template.h"
#include "qix/svc/org/organization.pb.h"
#include "qix/svc/user/user.pb.h"

namespace ubff {
namespace {

// The sample template of the local stack names only fields the import can fill: texts, or enums
// whose options are the enum's names in order.
TEST(SampleTemplate, KeysAreFieldsOfTheImportedRecords) {
  const std::string path = std::string(SOURCE_DIR) + "/etc/excel-template.yaml";
  for (const auto& [category, descriptor] :
       {std::pair{"user", qix::svc::user::User::descriptor()}, std::pair{"organization", qix::svc::org::Organization::descriptor()}}) {
    const auto sheets = bulk::excel::ReadTemplate(path, category);
    ASSERT_TRUE(sheets) << sheets.error().Text();
    for (const auto& column : sheets->front().columns) {
      const auto* field = descriptor->FindFieldByName(column.key);
      ASSERT_NE(field, nullptr) << category << ": " << column.key;
      EXPECT_FALSE(column.title.empty()) << column.key;
      if (column.option.empty()) {
        EXPECT_EQ(field->type(), google::protobuf::FieldDescriptor::TYPE_STRING) << column.key;
        continue;
      }
      ASSERT_EQ(field->type(), google::protobuf::FieldDescriptor::TYPE_ENUM) << column.key;
      for (size_t i = 0; i < column.option.size(); ++i)
        EXPECT_EQ(field->enum_type()->FindValueByNumber(static_cast<int>(i))->name(), column.option[i]) << column.key;
    }
  }
}

}  // namespace
}  // namespace ubff
