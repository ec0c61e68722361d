// The dialogs a party row opens: its account history, and a customer's projects and invoices.
import { html } from '../html.js';

export function partyModals(modal, onClose) {
  if (!modal) return null;
  return null;
}
