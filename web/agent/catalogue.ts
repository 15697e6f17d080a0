// What the agent takes from the model catalogue, gathered in one place.
// TODO(merge): re-export the catalogue's own ModelCard once web/catalogue is in.

export interface ModelCard {
  provider: string;
  model_id: string;
  display_name: string;
  category: string;
  description: string;
  tags: string[];
  thumbnail_url: string | null;
  page_url: string | null;
  price_label: string | null;
  unit_price: number | null;
  unit: string | null;
  run_count: number | null;
  score: number;
  recommended: boolean;
  featured: boolean;
  est_usd?: number;
  est_seconds?: number;
}
