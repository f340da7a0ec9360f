// The browse requests of the main window, the reader and the attachment
// preview. Each returns the request object handed to execute_sidecar.

export const PAGE_SIZE = 500;

// Adds IsCorrupt when the archive's health is known; leaves it out otherwise.
function withHealth(fields, isCorrupt) {
  if (typeof isCorrupt === 'boolean') fields.IsCorrupt = isCorrupt;
  return fields;
}

export function listFoldersRequest(path, isCorrupt) {
  return { Command: 'list-folders-streaming', PstPath: path, IsCorrupt: isCorrupt === true };
}

export function listMessagesRequest(pstPath, folderId, isCorrupt, skip) {
  const request = withHealth({ Command: 'list-messages', PstPath: pstPath, FolderName: folderId }, isCorrupt);
  request.Skip = skip;
  request.Take = PAGE_SIZE;
  return request;
}

export function getMessageRequest(pstPath, entryId, isCorrupt) {
  return withHealth({ Command: 'get-message', PstPath: pstPath, EntryId: entryId }, isCorrupt);
}

export function previewAttachmentRequest(pstPath, entryId, index, isCorrupt) {
  return withHealth(
    { Command: 'preview-attachment', PstPath: pstPath, EntryId: entryId, AttachmentIndex: index },
    isCorrupt,
  );
}

export function saveAttachmentRequest(pstPath, entryId, index, savePath, isCorrupt) {
  return withHealth(
    {
      Command: 'save-attachment',
      PstPath: pstPath,
      EntryId: entryId,
      AttachmentIndex: index,
      SavePath: savePath,
    },
    isCorrupt,
  );
}

export function listThunderbirdProfilesRequest() {
  return { Command: 'list-thunderbird-profiles' };
}
