// Folder bookkeeping: the default folders, folders by name and path, and the
// nodes of folders and items.
#include <stdexcept>

#include "container_growth.h"
#include "messaging/writer_impl.h"
#include "ndb/ids.h"

namespace pst_writer {

namespace {
// A name as one component of a path key: "\" and "/" are escaped, so that a
// name holding a slash never reads as two components.
std::string escapeComponent(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '\\' || c == '/') {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  return out;
}
}  // namespace

void PSTWriter::Impl::createDefaultFolders() {
  storeNode = ndb::Node{ndb::kNidMessageStore, 0, 0, 0};
  // The root folder is its own parent, as readers expect of the top of the
  // folder tree.
  rootNode = ndb::Node{ndb::kNidRootFolder, 0, 0, ndb::kNidRootFolder};
  static const std::pair<const char*, uint32_t> kDefaults[] = {
      {"Inbox", ndb::kNidInbox},          {"Outbox", ndb::kNidOutbox},
      {"Sent Items", ndb::kNidSentItems}, {"Deleted Items", ndb::kNidDeletedItems},
      {"Drafts", ndb::kNidDrafts},
  };
  defaultFolders.reserve(5);
  for (const auto& [name, nid] : kDefaults) {
    const ndb::Node node{nid, 0, 0, rootNode.nid};
    nodeDatabase.updateNode(node);
    defaultFolders.push_back(DefaultFolder{name, node, 0});
  }
}

std::string PSTWriter::Impl::folderPathKey(const std::string& name) {
  return "Root/" + escapeComponent(name);
}

DefaultFolder* PSTWriter::Impl::claimableDefault(uint64_t parentFolderId, const std::string& name) {
  if (parentFolderId != rootFolderId) {
    return nullptr;
  }
  for (DefaultFolder& folder : defaultFolders) {
    if (folder.claimedBy == 0 && folder.name == name) {
      return &folder;
    }
  }
  return nullptr;
}

uint64_t PSTWriter::Impl::createFolder(const std::string& name) {
  requireOpen();
  const std::string key = folderPathKey(name);
  const uint64_t id = folderManager.createFolder(rootFolderId, name);
  folderPaths[key] = id;
  registerFolderNode(id, rootFolderId);
  return id;
}

uint64_t PSTWriter::Impl::folderForMessage(const std::string& name) {
  auto it = folderPaths.find(folderPathKey(name));
  if (it != folderPaths.end()) {
    return it->second;
  }
  return createFolder(name);
}

uint64_t PSTWriter::Impl::ensureFolderPath(const std::vector<std::string>& components) {
  uint64_t current = rootFolderId;
  std::string key = "Root";
  for (const std::string& component : components) {
    key += "/";
    key += escapeComponent(component);
    auto it = folderPaths.find(key);
    if (it != folderPaths.end()) {
      current = it->second;
      continue;
    }
    const uint64_t id = folderManager.createFolder(current, component);
    folderPaths[key] = id;
    registerFolderNode(id, current);
    current = id;
  }
  return current;
}

void PSTWriter::Impl::registerFolderNode(uint64_t folderId, uint64_t parentFolderId) {
  // Room first, so that a node once made is always recorded: a node without
  // its folder's entry would reach the file without data.
  reserveFor(folderOrder, folderOrder.size() + 1);
  auto [slot, inserted] = folderNodeIds.emplace(folderId, 0);
  try {
    const FolderRecord* record = folderManager.find(folderId);
    DefaultFolder* folder =
        record == nullptr ? nullptr : claimableDefault(parentFolderId, record->name);
    if (folder != nullptr) {
      slot->second = folder->node.nid;
      folder->claimedBy = folderId;
    } else {
      uint32_t parentNid = rootNode.nid;
      if (parentFolderId != rootFolderId) {
        auto it = folderNodeIds.find(parentFolderId);
        if (it != folderNodeIds.end() && it->second != 0) {
          parentNid = it->second;
        }
      }
      slot->second = nodeDatabase.createNode(ndb::kNidTypeNormalFolder, parentNid).nid;
    }
  } catch (...) {
    if (inserted) {
      folderNodeIds.erase(slot);
    }
    throw;
  }
  folderOrder.push_back(folderId);
}

uint32_t PSTWriter::Impl::registerItemNode(const ItemRecord& record, uint64_t folderId) {
  uint32_t parentNid = rootNode.nid;
  auto it = folderNodeIds.find(folderId);
  if (it != folderNodeIds.end()) {
    parentNid = it->second;
  }
  ndb::Node node = nodeDatabase.createNode(ndb::kNidTypeNormalMessage, parentNid);
  node.bidData = record.dataBid;
  node.bidSub = record.subnodeBid;
  nodeDatabase.updateNode(node);
  return node.nid;
}

}  // namespace pst_writer
