// The support contact of Velora, the Help & Support texts that name it, and the default name of a
// support zip.
export const SUPPORT_EMAIL = 'support@velora.app';
export const WEBSITE_URL = 'https://velora.app';
export const MAIL_APP_URL = `mailto:${SUPPORT_EMAIL}?subject=Velora%20support`;

export const COPIED_EMAIL_MESSAGE = `Copied ${SUPPORT_EMAIL}`;
export const COPY_EMAIL_FAILED = 'Could not copy email. Select and copy manually.';
export const WEBSITE_FAILED = 'Could not open the website.';
export const SUPPORT_ZIP_FAILED = 'Could not export the support zip.';
export const LOG_FOLDER_FAILED = 'Could not open the log folder.';
export const COPY_LOG_PATH_FAILED = 'Could not copy log folder path.';
export const COPIED_LOG_PATH_MESSAGE = 'Copied log folder path.';

export const supportZipSavedMessage = (filesIncluded: number) =>
  `Support zip saved (${filesIncluded} files). Attach it in email to ${SUPPORT_EMAIL}.`;
export const openedLogFolderMessage = (path: string) => `Opened log folder: ${path}`;

const two = (n: number) => String(n).padStart(2, '0');

// "Velora-support-20250103-0905.zip" for 09:05 on 3 January 2025, local time.
export function supportZipName(at: Date): string {
  const date = `${at.getFullYear()}${two(at.getMonth() + 1)}${two(at.getDate())}`;
  return `Velora-support-${date}-${two(at.getHours())}${two(at.getMinutes())}.zip`;
}
