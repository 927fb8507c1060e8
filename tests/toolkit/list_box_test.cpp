#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/toolkit.h"

namespace gleaner::toolkit {
namespace {

// A list that writes down every call made to it.
class RecordingList : public ListBox {
  public:
    void clear() override { calls.push_back("clear"); }
    void add(const std::string& item) override { calls.push_back("add " + item); }
    int count() const override { return 0; }
    std::string item(int) const override { return {}; }

    std::vector<std::string> calls;
};

class VectorItems : public ListItems {
  public:
    explicit VectorItems(std::vector<std::string> items) : items_(std::move(items)) {}
    std::size_t size() const override { return items_.size(); }
    std::string_view item(std::size_t index) const override { return items_[index]; }

  private:
    std::vector<std::string> items_;
};

// A list that cannot keep the items as they are gets them as the program
// used to hand them over: clear, then each item in turn, byte for byte.
TEST(ListBoxAssign, ClearsThenAddsEachItemInOrder) {
    const struct {
        const char* name;
        std::vector<std::string> items;
        std::vector<std::string> calls;
    } cases[] = {
        {"no items", {}, {"clear"}},
        {"items",
         {"b;1;WMR", "", std::string("\x98\xFF\0x", 4)},
         {"clear", "add b;1;WMR", "add ", "add " + std::string("\x98\xFF\0x", 4)}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        RecordingList list;
        list.assign(std::make_unique<VectorItems>(row.items));
        EXPECT_EQ(list.calls, row.calls);
    }
}

TEST(ListBoxAssign, NoItemsAtAllOnlyClears) {
    RecordingList list;
    list.assign(nullptr);
    EXPECT_EQ(list.calls, std::vector<std::string>{"clear"});
}

}  // namespace
}  // namespace gleaner::toolkit
